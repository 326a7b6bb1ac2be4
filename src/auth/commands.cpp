/*
 * Answers the page's account commands by calling the session and status functions; signing in and
 * asking for the status share auth_status_json, so both give one shape.
 */
#include "auth/commands.h"

#include "auth/session.h"
#include "auth/sign_in.h"
#include "auth/status.h"
#include "json/text.h"

namespace td {

Answer auth_status_command(const CommandArgs&) { return auth_status_json(check_auth_status(json::utc_now())); }

Answer auth_sign_in_command(const CommandArgs&) { return auth_status_json(TRY(sign_in())); }

Answer auth_sign_out_command(const CommandArgs&) {
  TRY_STATUS(clear_session());
  return answer_null();
}

}  // namespace td
