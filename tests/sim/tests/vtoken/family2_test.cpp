// Second-family tokens through the control tool: provisioning as the second driver lays out an
// application, state kept across daemon restarts, the APDU log without secrets, the tries and
// reset commands, faults, and two processes taking turns on one token.

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "KvSim2Apdus.h"
#include "KvSim2Host.h"
#include "KvSim2Layout.h"
#include "KvSim2TokenFixture.h"
#include "KvSimApdu.h"
#include "KvSimPkCrypto.h"
#include "KvSimRecord.h"
#include "KvSimVerify.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

using namespace Layout2;

// The length-headed content of the selected EF (READ BINARY in pieces of 128 bytes).
Bytes ReadHeaded(CKvSim2Client& client) {
    // The content is headed by its own length, two bytes with the high one first: 01 2C means that
    // 300 bytes follow. A failed read gives an empty result, which looks the same as an EF headed
    // with length zero, so callers check the size or parse what they get.
    const BlkSimAnswerTag head = client.Transmit(Apdu2::ReadBinary(0, 2));
    if (head.sw != 0x9000 || head.data.size() != 2) {
        return {};
    }
    const size_t length = static_cast<size_t>(head.data[0] << 8 | head.data[1]);
    Bytes out;
    while (out.size() < length) {
        // Offsets count from the start of the EF, so the two header bytes are added to what has
        // been read. For 300 bytes the reads are 128 at offset 2, 128 at 130 and 44 at 258.
        const size_t n = std::min<size_t>(128, length - out.size());
        const BlkSimAnswerTag piece = client.Transmit(
            Apdu2::ReadBinary(static_cast<uint16_t>(2 + out.size()), static_cast<uint8_t>(n)));
        // A failed piece drops the pieces before it, so a caller does not take a truncated content
        // for the whole.
        if (piece.sw != 0x9000) {
            return {};
        }
        Append(out, piece.data);
    }
    return out;
}

// d2i_X509 moves the pointer it is given, hence the local copy. It returns null for bytes that do
// not parse, an empty input included. The caller owns the certificate and frees it with X509_free.
X509* Certificate(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// Loads the PEM file that a control reply names as word=path. The word must occur in the reply.
// The path ends before the next space: with "ca-rsa=" at 10 it starts at 17, and a space at 25
// makes it 8 characters long. Without a later space the count is huge and substr stops at the end
// of the reply. A file that cannot be opened or parsed gives null; otherwise the caller frees the
// result.
X509* CaOf(const std::string& reply, const std::string& word) {
    const size_t at = reply.find(word + "=");
    const std::string path =
        reply.substr(at + word.size() + 1, reply.find(' ', at) - at - word.size() - 1);
    FILE* f = std::fopen(path.c_str(), "r");
    X509* ca = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) {
        std::fclose(f);
    }
    return ca;
}

class Family2TokenTest : public CKvSim2TokenTest {
protected:
    // Walks down from the MF, so the outcome does not depend on which directory was current
    // before. An empty list just leaves the MF selected. A failed ASSERT here ends this helper and
    // not the test that called it.
    void Enter(std::initializer_list<uint16_t> dfs) {
        ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
        for (uint16_t df : dfs) {
            ASSERT_EQ(Sw(Apdu2::SelectDf(df)), 0x9000);
        }
    }
    // Selects the EF within the current directory, so Enter has to come first. The EF stays
    // selected afterwards, and a test that then wants a key file must select that one itself.
    Bytes Headed(uint16_t ef) {
        EXPECT_EQ(Sw(Apdu2::SelectEf(ef)), 0x9000);
        return ReadHeaded(*client_);
    }
};

// The layout a second driver reads: device record, container table, file table, PINs, and
// containers whose key pairs match certificates from the test CAs.
TEST_P(Family2TokenTest, ProvisioningLaysOutAnApplicationAsTheDriverDoes) {
    Ctl("remove 1-2");
    // The order of the key words decides the containers: rsa1024 becomes number 1 and sm2 number
    // 2. The reply is kept because it names the CA files that CaOf loads further down.
    const std::string reply =
        Ctl("plug 1-2 family=2 app=APP keys=rsa1024,sm2 transport=" + TransportWord());
    ASSERT_EQ(client_->OpenAtPort(kPort), 0);
    Enter({});
    const Bytes record = Headed(kRecordEf);
    ASSERT_EQ(record.size(), kDeviceRecord);
    // The length of 7 is given so that the zero byte after the name is compared too; without it
    // the string would end at the "n".
    EXPECT_EQ(std::string(record.begin(), record.begin() + 7), std::string("vtoken\0", 7));
    const Bytes entry(record.begin() + 32, record.begin() + 32 + kAppEntry);
    // The first byte of an application entry tells whether it is in use. Entries start at offset
    // 32 of the record, and the same byte of the following entry must be 0 here because one
    // application was asked for.
    EXPECT_EQ(entry[0], 1);
    EXPECT_EQ(Bytes(entry.begin() + 4, entry.begin() + 8), Bytes({0x10, 0, 0, 0}));
    EXPECT_EQ(std::string(entry.begin() + 8, entry.begin() + 12), std::string("APP\0", 4));
    EXPECT_EQ(record[32 + kAppEntry], 0);

    const uint16_t app = AppDfId(0);
    Enter({app});
    // The same EF identifier means another file in another directory: under the MF it held the
    // device record, under the application's DF it holds the container table.
    const Bytes table = Headed(kRecordEf);
    ASSERT_EQ(table.size(), kContainerTable);
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 6), Bytes({10, 10, 10, 10, 0, 0}));
    EXPECT_EQ(Headed(kFileTableEf), Bytes(kFileTable, 0));
    // The plug command named no PINs, so these two are the ones an application gets by default.
    EXPECT_EQ(Host2::VerifyUser(*client_, "123456"), 0x9000);
    EXPECT_EQ(Host2::VerifySo(*client_, "12345678"), 0x9000);

    const struct {
        uint8_t type;
        const char* name;
        const char* ca;
    } containers[] = {{kKeyRsa1024, "rsa1024-1", "ca-rsa"}, {kKeySm2, "sm2-2", "ca-sm2"}};
    // Containers are numbered from 1, while the expectations and the table records count from 0.
    // Six bytes precede the records, so container 2 starts at 6 + kContainerRecord. A record opens
    // with the key type and four ones, and the name fills the rest.
    for (size_t n = 1; n <= 2; ++n) {
        const auto& c = containers[n - 1];
        SCOPED_TRACE(c.name);
        const uint8_t* rec = table.data() + 6 + kContainerRecord * (n - 1);
        EXPECT_EQ(Bytes(rec, rec + 5), Bytes({c.type, 1, 1, 1, 1}));
        EXPECT_EQ(FieldText(rec + 5, kContainerRecord - 5), c.name);
        Enter({app, ContainerDfId(app, n)});
        X509* ca = CaOf(reply, c.ca);
        ASSERT_NE(ca, nullptr);
        const bool sm2 = c.type == kKeySm2;
        for (uint16_t ef : {kExchangeCertEf, kSigningCertEf}) {
            X509* cert = Certificate(Headed(ef));
            ASSERT_NE(cert, nullptr);
            EXPECT_TRUE(CertIssuedBy(cert, ca));
            // The public key file of the certificate's side holds its key.
            const uint16_t pubFile =
                (sm2 ? kSm2KeyFiles : kRsaKeyFiles)[ef == kSigningCertEf ? 2 : 0];
            ASSERT_EQ(Sw(Apdu2::SelectEf(pubFile)), 0x9000);
            // RSA numbers leave the card in the opposite byte order to the one RsaPublic takes, so
            // the 128-byte modulus and the 4-byte exponent are both turned round. The 64 bytes of
            // the SM2 point are used as they come.
            SimPkey onCard = sm2 ? Sm2Public(Run(Apdu2::Sm2Get(0x20, 0, 64)).data)
                                 : RsaPublic(Apdu2::Reversed(Run(Apdu2::RsaGet(0x20, 2, 128)).data),
                                             Apdu2::Reversed(Run(Apdu2::RsaGet(0x20, 1, 4)).data));
            // EVP_PKEY_eq returns 1 only for equal keys and zero or a negative value otherwise, so
            // the result is compared with 1 and not just taken as true. The key from
            // X509_get0_pubkey belongs to the certificate and must not be freed.
            EXPECT_EQ(EVP_PKEY_eq(onCard.get(), X509_get0_pubkey(cert)), 1);
            X509_free(cert);
        }
        X509_free(ca);
    }
    // The signing key of the SM2 container signs for its certificate.
    Enter({app, ContainerDfId(app, 2)});
    EXPECT_EQ(Host2::VerifyUser(*client_, "123456"), 0x9000);
    X509* cert = Certificate(Headed(kSigningCertEf));
    ASSERT_NE(cert, nullptr);
    const Bytes id = {'1', '2', '3', '4', '5', '6', '7', '8',
                      '1', '2', '3', '4', '5', '6', '7', '8'};
    const Bytes message = {'h', 'e', 'l', 'l', 'o'};
    // SM2 does not sign the bare message: the digest is SM3 over Z, which binds the signer's id
    // and public key, followed by the message. The card gets just the 32-byte digest, while
    // Sm2Verifies is given id and message. Both sides need the same id.
    Bytes zm = Sm2Z(Sm2PublicXY(X509_get0_pubkey(cert)), id);
    Append(zm, message);
    // Headed left the certificate EF selected, so the key file has to be selected before signing.
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x000D)), 0x9000);
    EXPECT_TRUE(Sm2Verifies(X509_get0_pubkey(cert), id, message,
                            Run(Apdu2::Sm2Sign(Digest("SM3", zm))).data));
    X509_free(cert);
}

TEST_P(Family2TokenTest, ProvisioningRefusesWhatTheLayoutCannotHold) {
    std::string reply;
    const char* refused[] = {
        "provision 1-2 app=A keys=rsa,sm2,rsa",
        "provision 1-2 app=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 32 characters
        "provision 1-2 app=A userpin=1",
        "provision 1-2",
    };
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(daemon_.Ctl(line, &reply));
    }
    // These eight fill the card. Had one of the refused lines above left an entry behind, there
    // would be no room for the last of them.
    for (int i = 0; i < 8; ++i) {
        Ctl("provision 1-2 app=A" + std::to_string(i));
    }
    // A8 would be the ninth application. A3 is a name the card already has, and would be a ninth
    // as well.
    EXPECT_FALSE(daemon_.Ctl("provision 1-2 app=A8", &reply));
    EXPECT_FALSE(daemon_.Ctl("provision 1-2 app=A3", &reply));
    // Each of these refused plugs must leave port 1-3 free, because a card is plugged there right
    // afterwards.
    EXPECT_FALSE(daemon_.Ctl("plug 1-3 family=2 issued=0 app=A", &reply));
    EXPECT_FALSE(daemon_.Ctl("plug 1-3 family=2 serial=100000000", &reply));
    EXPECT_FALSE(daemon_.Ctl("plug 1-3 family=2 devkey=00", &reply));
    EXPECT_FALSE(daemon_.Ctl("plug 1-3 family=2 transport=ccid", &reply));
    // A card that was never issued has no device record.
    Ctl("plug 1-3 family=2 issued=0");
    CKvSim2Client other;
    ASSERT_EQ(other.OpenAtPort("1-3"), 0);
    EXPECT_EQ(other.Transmit(Apdu2::SelectEf(kRecordEf)).sw, 0x6A82);
}

TEST_P(Family2TokenTest, TheCardKeepsItsContentAcrossRestarts) {
    Ctl("provision 1-2 app=APP");
    Enter({AppDfId(0)});
    // Creating an EF needs this authentication; the last check of the test shows the refusal
    // without it.
    ASSERT_EQ(Host2::AuthDir(*client_), 0x9000);
    ASSERT_EQ(Sw(Apdu2::CreateBinary(0x0021, 40)), 0x9000);
    ASSERT_EQ(Sw(Apdu2::UpdateBinary(0, Bytes(40, 0x77))), 0x9000);
    // In 63Cx the last digit is the number of tries left. Nine here and eight after the restart
    // show that the counter is stored with the card and not started afresh.
    EXPECT_EQ(Host2::VerifyUser(*client_, "000000"), 0x63C9);
    client_.reset();
    daemon_.Kill();
    ASSERT_TRUE(daemon_.Start());
    client_ = std::make_unique<CKvSim2Client>();
    ASSERT_EQ(client_->OpenAtPort(kPort), 0);
    // Power was lost: the MF is current, nothing is authenticated; the content stays.
    EXPECT_EQ(Run(Apdu2::GetInfo()).data[9], '9');
    Enter({AppDfId(0)});
    EXPECT_EQ(Host2::VerifyUser(*client_, "000000"), 0x63C8);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0021)), 0x9000);
    EXPECT_EQ(Run(Apdu2::ReadBinary(0, 40)).data, Bytes(40, 0x77));
    // Reading the old EF still works, but creating one is refused with 6982, since the directory
    // authentication did not outlive the restart.
    EXPECT_EQ(Sw(Apdu2::CreateBinary(0x0022, 40)), 0x6982);
}

TEST_P(Family2TokenTest, TheLogLeavesOutSecrets) {
    Ctl("provision 1-2 app=APP");
    Enter({AppDfId(0)});
    // Clearing comes after provisioning and selection, so the log read below starts with the PIN
    // command.
    Ctl("log 1-2 clear");
    const Bytes pin = Host2::UserPinValue("123456");
    ASSERT_EQ(Sw(Apdu2::Verify(pin)), 0x9000);
    // The key goes first and the data second. The log must hide the first 16 bytes and show the
    // other 16, which is why the two have different fill bytes.
    ASSERT_EQ(Sw(Apdu2::Cipher(0x01, 0x02, Bytes(16, 0xAB), Bytes(16, 0xCD))), 0x9000);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0006)), 0x9000);
    const SimPkey key = Sm2Generate();
    const Bytes scalar = Sm2PrivateScalar(key.get());
    ASSERT_EQ(Sw(Apdu2::Sm2Store(true, scalar)), 0x9000);
    ASSERT_EQ(Sw(Apdu2::Sm2Generate(0xC0, 0x80)), 0x9000);
    // Here the secret is in the answer and not in the command, so the log has to mask the answer
    // data and keep the status word readable.
    const Bytes tempScalar = Run(Apdu2::Sm2Get(0, 1, 32)).data;
    const std::string log = Ctl("log 1-2");
    // Two stars stand for one byte: the length byte 06 is followed by twelve stars for a six-byte
    // PIN.
    EXPECT_NE(log.find("0020000006************ -> 9000"), std::string::npos) << log;
    EXPECT_NE(log.find("80F3010220" + std::string(32, '*') + ToHex(Bytes(16, 0xCD))),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("-> **9000"), std::string::npos) << log;
    // The clear data block was found above in ToHex form, so a secret written out in the same form
    // would be found here.
    for (const Bytes& secret : {pin, scalar, tempScalar, Bytes(16, 0xAB)}) {
        EXPECT_EQ(log.find(ToHex(secret)), std::string::npos) << log;
    }
}

TEST_P(Family2TokenTest, TriesAndResetChangeTheCard) {
    Ctl("provision 1-2 app=APP");
    // Each counter gets its own value, so one wrong try shows which was set: 2 becomes 63C1, 1
    // becomes 63C0 and 4 becomes 63C3.
    Ctl("tries 1-2 user APP 2");
    Ctl("tries 1-2 admin APP 1");
    Ctl("tries 1-2 device 4");
    std::string reply;
    EXPECT_FALSE(daemon_.Ctl("tries 1-2 user NOPE 2", &reply));
    EXPECT_FALSE(daemon_.Ctl("tries 1-2 user APP 11", &reply));
    Enter({AppDfId(0)});
    EXPECT_EQ(Host2::VerifyUser(*client_, "000000"), 0x63C1);
    EXPECT_EQ(Host2::VerifySo(*client_, "x"), 0x63C0);
    // The device key is checked at the MF, so the application has to be left first.
    Enter({});
    EXPECT_EQ(Host2::AuthDevice(*client_, Bytes(16, 0)), 0x63C3);
    // The factory state: an issued card without applications, with its serial.
    const std::string serial = Ctl("list").substr(Ctl("list").find("serial="), 15);
    Ctl("reset 1-2");
    EXPECT_NE(Ctl("list").find(serial), std::string::npos);
    ASSERT_EQ(client_->OpenAtPort(kPort), 0);
    EXPECT_EQ(Sw(Apdu2::SelectDf(AppDfId(0))), 0x6A82);
    EXPECT_EQ(Host2::AuthDevice(*client_), 0x9000);
    EXPECT_EQ(Headed(kRecordEf)[32], 0);
    // No operation of the second card waits for the user.
    EXPECT_FALSE(daemon_.Ctl("button 1-2 press", &reply));
}

TEST_P(Family2TokenTest, FaultsShowInTheNextExchange) {
    const bool hid = GetParam() == EnSim2Transport::kHid;
    // GetInfo normally answers 15 bytes. Oversize 5 therefore makes 20, and the chained case
    // announces all 15 as 61 0F without sending data yet.
    struct {
        const char* fault;
        int rc;
        uint16_t sw;
        size_t dataSize;
    } const cases[] = {
        {"sw 6A81", 0, 0x6A81, 0},
        // Five bytes more than Le: a HID report of the length asked for cannot carry them.
        {"oversize 5", hid ? kClientMalformed : 0, 0x9000, 20},
        {"chain 8", 0, 0x610F, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Ctl(std::string("fault 1-2 ") + c.fault);
        const BlkSimAnswerTag a = client_->Transmit(Apdu2::GetInfo());
        EXPECT_EQ(a.rc, c.rc);
        // After a malformed answer there is no status word or data worth comparing.
        if (c.rc == 0) {
            EXPECT_EQ(a.sw, c.sw);
            EXPECT_EQ(a.data.size(), c.dataSize);
        }
        // The second exchange shows that one command used the fault up. After the chained case it
        // also shows that a new command can be sent while an answer is still waiting.
        EXPECT_EQ(client_->Exchange(Apdu2::GetInfo()).data.size(), 15u);
    }
    // A chained answer comes whole with GET RESPONSE.
    Ctl("fault 1-2 chain 8");
    const BlkSimAnswerTag chained = client_->Exchange(Apdu2::GetInfo());
    EXPECT_EQ(chained.sw, 0x9000);
    EXPECT_EQ(chained.data.size(), 15u);
    // A delayed answer: a read with a shorter time-out times out, the answer stays.
    Ctl("fault 1-2 delay 300");
    Bytes reply;
    if (hid) {
        // The frame is sent by hand, because the test has to choose the time-out of each read: 50
        // is below the delay of 300 and 3000 is well above it.
        ASSERT_EQ(client_->SetReport(Sim2HidFrame(Apdu2::GetChallenge(8))), 0);
        EXPECT_EQ(client_->GetReport(16, &reply, 50), LIBUSB_ERROR_TIMEOUT);
        EXPECT_EQ(client_->GetReport(16, &reply, 3000), 0);
    } else {
        ASSERT_EQ(client_->Out(Sim2BulkFrame(Apdu2::GetChallenge(8))), 0);
        EXPECT_EQ(client_->In(8192, &reply, 50), LIBUSB_ERROR_TIMEOUT);
        EXPECT_EQ(client_->In(8192, &reply, 3000), 0);
    }
}

// Each child opens the token when the other has let go of it, works in its own EF and checks
// what comes back.
int Family2Child(int index, int rounds) {
    CKvSim2Client client;
    for (int i = 0; i < rounds; ++i) {
        int rc = LIBUSB_ERROR_BUSY;
        // Only a busy port is tried again. Success or another error ends the loop at once, and the
        // limit keeps a child from spinning for ever if the port is never released.
        for (int tries = 0; rc == LIBUSB_ERROR_BUSY && tries < 200000; ++tries) {
            rc = client.OpenAtPort("1-2");
            if (rc == LIBUSB_ERROR_BUSY) {
                sched_yield();
            }
        }
        // Over 20 rounds child 0 writes the values 0 to 19 and child 1 writes 100 to 119. No value
        // occurs twice, so bytes left by the other child or by an earlier round cannot pass as
        // this round's.
        const Bytes data(100, static_cast<uint8_t>(index * 100 + i));
        // Every round selects its way down from the MF again, since the other child may have moved
        // the card's selection in between. The chain stops at the first step that fails.
        if (rc != 0 || client.Transmit(Apdu2::SelectMf()).sw != 0x9000 ||
            client.Transmit(Apdu2::SelectDf(AppDfId(0))).sw != 0x9000 ||
            client.Transmit(Apdu2::SelectEf(static_cast<uint16_t>(0x0021 + index))).sw != 0x9000 ||
            client.Transmit(Apdu2::UpdateBinary(0, data)).sw != 0x9000 ||
            client.Transmit(Apdu2::ReadBinary(0, 100)).data != data) {
            return 1;
        }
        // Closing in each round is what lets the other child in.
        client.Close();
    }
    return 0;
}

TEST_P(Family2TokenTest, TwoProcessesTakeTurns) {
    Ctl("provision 1-2 app=APP");
    Enter({AppDfId(0)});
    ASSERT_EQ(Host2::AuthDir(*client_), 0x9000);
    // The parent creates both EFs once, with the size the children write, so that they need no
    // directory authentication of their own to create them.
    for (uint16_t ef : {0x0021, 0x0022}) {
        ASSERT_EQ(Sw(Apdu2::CreateBinary(ef, 100)), 0x9000);
    }
    client_->Close();  // closed before forking, so the children do not inherit its claim
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            // _exit leaves the child without running gtest's teardown or exit handlers, which
            // belong to the parent. The result travels back as the exit status.
            _exit(Family2Child(i, 20));
        }
        ASSERT_GT(children[i], 0);
    }
    for (pid_t child : children) {
        EXPECT_EQ(kvtest::WaitChild(child, 120000), 0);
    }
}

// A TEST_P suite runs nothing until it is instantiated. The parameter is the transport, which also
// decides some of the expected results above.
KV_SIM2_BOTH_TRANSPORTS(Family2TokenTest);

}  // namespace
}  // namespace KvSim
