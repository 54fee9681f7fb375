// The kit's held lines on standard error: they keep their order with the lines printed at once,
// reach standard error when the buffer fills, on request and at exit, and a forked child leaves
// its parent's lines to the parent. Each case runs in a process of its own whose standard error
// is a pipe; "|" written straight to it marks what had been written by then.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/drav_c_print.h"

namespace {

void l_mark() {
    ASSERT_EQ(write(STDERR_FILENO, "|", 1), 1);
}

// What body wrote on standard error in a child that ends with exit(0).
std::string StandardErrorOf(void (*body)()) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[1]);
        body();
        std::exit(0);
    }
    close(pipeFds[1]);
    std::string out;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], chunk, sizeof(chunk))) > 0) {
        out.append(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST(KitPrint, HeldLinesKeepTheirOrder) {
    struct Case {
        const char* name;
        void (*body)();
        const char* expected;
    };
    static const std::string kLong(300, 'x');
    const std::string longLine = "|" + kLong + "\n";
    const Case cases[] = {
        {"longer than the formatting buffer",
         [] {
             drav_c_printHeld("%s\n", kLong.c_str());
             l_mark();
         },
         longLine.c_str()},
        {"before a line printed at once",
         [] {
             drav_c_printHeld("a%d\n", 1);
             drav_c_printHeld("b\n");
             l_mark();
             drav_c_print("c\n");
         },
         "|a1\nb\nc\n"},
        {"at exit",
         [] {
             drav_c_printHeld("a\n");
             l_mark();
         },
         "|a\n"},
        {"on request",
         [] {
             drav_c_printHeld("a\n");
             drav_c_printFlush();
             l_mark();
         },
         "a\n|"},
        {"by the process that held them, not by its forked child",
         [] {
             drav_c_printHeld("a\n");
             const pid_t grandchild = fork();
             if (grandchild == 0) {
                 std::exit(0);
             }
             int status = 0;
             waitpid(grandchild, &status, 0);
             l_mark();
         },
         "|a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StandardErrorOf(c.body), c.expected);
    }
}

TEST(KitPrint, FullBufferIsWrittenInOrder) {
    const std::string out = StandardErrorOf([] {
        for (int i = 0; i < 2000; ++i) {
            drav_c_printHeld("%06d\n", i);
        }
        l_mark();
    });
    std::string lines;
    for (int i = 0; i < 2000; ++i) {
        const std::string number = std::to_string(i);
        lines += std::string(6 - number.size(), '0') + number + "\n";
    }
    const size_t mark = out.find('|');
    ASSERT_NE(mark, std::string::npos);
    EXPECT_GT(mark, 0u);  // most lines were written before the end
    EXPECT_EQ(out.substr(0, mark) + out.substr(mark + 1), lines);
}

}  // namespace
