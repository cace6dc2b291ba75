// SPDX-License-Identifier: MIT
#include "platform/x11/SyntheticInput.h"

#include "platform/x11/EwmhConnection.h"

#include <cstdlib>
#include <cstring>

namespace lumora::SyntheticInput {

bool isAvailable()
{
    // Opens through Qt's own X connection; without one (offscreen, Wayland) there is no XTest to
    // ask about.
    const auto connection = EwmhConnection::open();
    if (!connection)
        return false;
    static constexpr char name[] = "XTEST";
    const xcb_query_extension_cookie_t cookie = xcb_query_extension(connection->xcb(), std::strlen(name), name);
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection->xcb(), cookie, nullptr);
    const bool present = reply && reply->present;
    // The reply is allocated by xcb and left to the caller; free also accepts the null reply of a
    // failed query.
    std::free(reply);
    return present;
}

} // namespace lumora::SyntheticInput
