#pragma once
// The account commands of the table, none of which takes arguments: auth_status, auth_sign_in and
// auth_sign_out.

#include "commands/command.h"

namespace td {

// The sign-in state as JSON; never fails.
[[nodiscard]] Answer auth_status_command(const CommandArgs& args);
// Signs in through the browser and stores the session; signed_in, or the sign-in's error text.
[[nodiscard]] Answer auth_sign_in_command(const CommandArgs& args);
// Deletes the stored session (the account service is not told); null, or the clear's error text.
[[nodiscard]] Answer auth_sign_out_command(const CommandArgs& args);

}  // namespace td
