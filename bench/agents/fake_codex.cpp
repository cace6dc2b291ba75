// SPDX-License-Identifier: MIT
// A fake Codex CLI for the benchmark: answers "-V" like the real one and otherwise streams
// LUMORA_BENCH_MEGABYTES (default 300) MB of JSON event lines to standard output as fast as
// the pipe takes them: a thread event, command results, and an agent message every
// LUMORA_BENCH_MESSAGE_EVERY lines (default 20000). With LUMORA_BENCH_NO_NEWLINES set it writes
// the megabytes as one line that never ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool writeAll(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

long environmentNumber(const char *name, long fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "-V") == 0) {
        std::puts("codex-cli 0.99.0");
        return 0;
    }
    const long long total = environmentNumber("LUMORA_BENCH_MEGABYTES", 300) * 1024LL * 1024LL;
    const long messageEvery = environmentNumber("LUMORA_BENCH_MESSAGE_EVERY", 20000);
    if (std::getenv("LUMORA_BENCH_NO_NEWLINES")) {
        const std::string block(256 * 1024, 'x');
        for (long long written = 0; written < total; written += (long long)block.size()) {
            if (!writeAll(block))
                return 1;
        }
        return 0;
    }
    const std::string output(180, 'x');
    std::string block;
    long long written = 0;
    long line = 0;
    writeAll("{\"type\":\"thread.started\",\"thread_id\":\"0199a8c2-bench\"}\n");
    while (written < total) {
        block.clear();
        while (block.size() < 256 * 1024) {
            ++line;
            if (messageEvery > 0 && line % messageEvery == 0) {
                block += "{\"type\":\"item.completed\",\"item\":{\"id\":\"item_" + std::to_string(line)
                    + "\",\"type\":\"agent_message\",\"text\":\"Progress report " + std::to_string(line) + "\"}}\n";
            } else {
                block += "{\"type\":\"item.completed\",\"item\":{\"id\":\"item_" + std::to_string(line)
                    + "\",\"type\":\"command_execution\",\"command\":\"bash -lc 'make -j8'\",\"aggregated_output\":\""
                    + output + "\",\"exit_code\":0,\"status\":\"completed\"}}\n";
            }
        }
        if (!writeAll(block))
            return 1;
        written += (long long)block.size();
    }
    writeAll(
        "{\"type\":\"item.completed\",\"item\":{\"id\":\"last\",\"type\":\"agent_message\",\"text\":\"Done.\"}}\n");
    writeAll("{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n");
    return 0;
}
