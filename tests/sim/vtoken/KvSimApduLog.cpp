#include "KvSimApduLog.h"

#include "KvSimRecord.h"

namespace KvSim {

namespace {
// Enough for any test; older lines go first.
constexpr size_t kMaxLines = 4096;
}  // namespace

void CKvSimApduLog::Add(const Bytes& command, const std::vector<bool>& secret, const Bytes& answer,
                        bool hideAnswer) {
    std::string line;
    for (size_t i = 0; i < command.size(); ++i) {
        line += i < secret.size() && secret[i] ? "**" : ToHex(&command[i], 1);
    }
    Push(line, answer, hideAnswer);
}

void CKvSimApduLog::AddPoll(const Bytes& answer) {
    Push("(poll)", answer, true);
}

// An answer that may carry a secret shows its status word alone.
void CKvSimApduLog::Push(const std::string& command, const Bytes& answer, bool hide) {
    const bool masked = hide && answer.size() > 2;
    lines_.push_back(command + " -> " +
                     (masked ? "**" + ToHex(answer.data() + answer.size() - 2, 2) : ToHex(answer)));
    if (lines_.size() > kMaxLines) {
        lines_.pop_front();
    }
}

std::string CKvSimApduLog::Text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line + '\n';
    }
    return text;
}

}  // namespace KvSim
