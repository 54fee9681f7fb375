#pragma once
// A range of bus numbers for one daemon, held across processes of the user: the token library
// keeps one per-user device table keyed by a device's bus and ports, so two daemons of parallel
// tests that both plug "1-2" would otherwise share a slot and its lock. A lease takes the lowest
// free range (a lock file per range under /tmp); the lock goes with the lease's descriptor, and
// with the process that dies holding it. There are three ranges, buses 9 to 32 (see the .cpp):
// more daemons at once than that share buses 1 to 8 with daemons that lease nothing.

namespace KvSim {

class CKvSimBusLease {
public:
    // Each range holds this many buses: a daemon's ports name buses 1 to kBusesPerLease.
    static constexpr int kBusesPerLease = 8;

    // Takes a range; without a free one (or a usable lock directory) the offset is 0, shared.
    CKvSimBusLease();
    ~CKvSimBusLease();
    CKvSimBusLease(const CKvSimBusLease&) = delete;
    CKvSimBusLease& operator=(const CKvSimBusLease&) = delete;

    // What vtokend --bus-offset takes: a multiple of kBusesPerLease.
    int Offset() const { return offset_; }
    // Whether a range is this lease's alone (else offset 0 is shared).
    bool Leased() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int offset_ = 0;
};

}  // namespace KvSim
