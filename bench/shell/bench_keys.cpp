// SPDX-License-Identifier: MIT
// Types keys through XTest for the benchmarks from one long-lived process, so that no timing
// includes the start of a program such as xdotool. Reads one combination per line from its
// standard input ("ctrl+Return", "Escape", "ctrl+period"), sends it to the focused window and
// prints "sent MS" once the X server has taken it, where MS is CLOCK_MONOTONIC in milliseconds
// just before the first key went out (Python's time.monotonic() reads the same clock). Prints
// "ready" first, "unknown NAME" for a key it does not know; ends with its input.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

double nowMs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1e6;
}

// The few keys the benchmarks type; a single letter or digit stands for itself.
xcb_keysym_t keysym(const std::string &name)
{
    static const std::map<std::string, xcb_keysym_t> named{
        {"ctrl", 0xffe3},   {"shift", 0xffe1},  {"alt", 0xffe9},   {"Return", 0xff0d},
        {"Escape", 0xff1b}, {"period", 0x002e}, {"space", 0x0020}, {"BackSpace", 0xff08},
    };
    if (const auto found = named.find(name); found != named.end())
        return found->second;
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9')))
        return xcb_keysym_t(name[0]);
    return 0;
}

} // namespace

int main()
{
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fputs("bench_keys: cannot open the display\n", stderr);
        return 1;
    }
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(x),
                                                                                &xcb_key_symbols_free);
    std::puts("ready");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<xcb_keycode_t> codes;
        std::stringstream parts(line);
        std::string part;
        bool known = true;
        while (std::getline(parts, part, '+')) {
            const xcb_keysym_t sym = keysym(part);
            std::unique_ptr<xcb_keycode_t, decltype(&std::free)> code(
                sym ? xcb_key_symbols_get_keycode(symbols.get(), sym) : nullptr, &std::free);
            if (!code || *code.get() == XCB_NO_SYMBOL) {
                std::printf("unknown %s\n", part.c_str());
                known = false;
                break;
            }
            codes.push_back(*code.get());
        }
        if (!known || codes.empty()) {
            std::fflush(stdout);
            continue;
        }
        const double at = nowMs();
        for (const xcb_keycode_t code : codes)
            xcb_test_fake_input(x, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            xcb_test_fake_input(x, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        // A round trip: the server has handled the keys once it answers.
        std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        std::printf("sent %.3f\n", at);
        std::fflush(stdout);
    }
    xcb_disconnect(x);
    return 0;
}
