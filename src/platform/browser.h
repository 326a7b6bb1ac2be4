#pragma once
// Opening an address in the user's default browser, through the desktop's handler for http(s)
// addresses (xdg-open). Only http and https addresses are handed over, as one argument and with no
// shell, so nothing in the address can become an option or a command.

#include <chrono>
#include <string_view>

#include "json/result.h"

namespace td::platform {

// How long the handler may take to say whether it opened the address. Some handlers run the
// browser in their foreground and only end with it; past this the address counts as opened.
inline constexpr std::chrono::seconds BROWSER_HANDLER_WAIT{5};

// Fails when the address is not http(s), the handler cannot be started or it ends with a status
// other than 0 ("xdg-open ended with status 3").
[[nodiscard]] Status open_in_browser(std::string_view address);

}  // namespace td::platform
