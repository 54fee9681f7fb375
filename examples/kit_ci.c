// Drives the client kit through its JSON command interface, DRAV_C_CI: lists the plugged tokens
// ({"type":100}), then signs a message with the SM2 signing key of the first token
// ({"type":300}), and prints each answer:
//
//   kit_ci PIN [MESSAGE]
//
// The kit finds its configuration, velto_ukey_cfg.json, in the working directory (README "The
// client kit"). Every command and its answer: docs/kit-commands.md. Build against the installed
// kit (pkg-config drav; drav-kit2 for the second family's build):
//
//   cc -std=c11 kit_ci.c $(pkg-config --cflags --libs drav)

#include <stdio.h>
#include <string.h>

#include <kvvelto/drav.h>

// DRAV_C_CI writes answers of up to 1 MiB with their NUL (DRAV_C_CI_Ex takes a size).
static char answer[1 << 20];

// Runs one request and prints its answer; true when its code is 0.
static int Run(const char* request) {
    DRAV_C_CI(request, answer);
    printf("%s\n-> %s\n", request, answer);
    return strstr(answer, "\"code\":0,") != NULL || strstr(answer, "\"code\":0}") != NULL;
}

// The texts go into a JSON request as they stand: refuse what would need escaping there.
static int Plain(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\' || (unsigned char)*c < 0x20) {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s PIN [MESSAGE]\n", argv[0]);
        return 2;
    }
    const char* pin = argv[1];
    const char* message = argc == 3 ? argv[2] : "hello";
    if (!Plain(pin) || !Plain(message)) {
        fprintf(stderr, "the PIN and the message may not hold quotes, backslashes or controls\n");
        return 2;
    }
    char request[1024];
    // asymid 2: the SM2 area; the answer's "data" is the DER signature in base64.
    if (snprintf(request, sizeof request,
                 "{\"type\":300,\"asymid\":2,\"pin\":\"%s\",\"raw\":\"%s\"}", pin,
                 message) >= (int)sizeof request) {
        fprintf(stderr, "the PIN and the message are too long\n");
        return 2;
    }
    return Run("{\"type\":100}") && Run(request) ? 0 : 1;
}
