/*
 * Binds each command name to its declared arguments and to the body that runs it. Bodies read
 * their arguments by position, so the indexes passed to a.text and a.flag must follow the argument
 * list beside them. Relayed commands go through relayed, then with_token, then one request
 * function; the others work on files, settings, the window or the supervisor. The supervisor and
 * the registered token come from the application's shared state, and the helpers turn a missing
 * one into a null handle or an error.
 */
#include "commands/command_table.h"

#include "backend/startup_sequence.h"
#include "backend/supervisor.h"
#include "commands/access_control.h"
#include "commands/local_commands.h"
#include "commands/relaunch.h"
#include "platform/build_mode.h"

namespace ulvetra::commands {
namespace {

using settings::EditionManifest;

// A manifest set in the context wins over the current edition. The two commands that describe
// editions read it through here; switch_edition ignores the context and does not.
const EditionManifest& edition_of(const CommandContext& context) {
  return context.edition ? *context.edition : settings::current_edition();
}

// Null when the context has no app, when no supervisor is registered, or when the registered
// handle is itself empty, so callers test the result before using it.
backend::SupervisorHandle supervisor_of(const CommandContext& context) {
  auto handle = context.app ? context.app->state().try_get<backend::SupervisorHandle>() : nullptr;
  return handle ? *handle : nullptr;
}

// The token of the server running now: the supervisor's once it has recorded one (a restart
// replaces it), else the one the setup hook registered before any page loaded.
Result<std::string> security_token(const CommandContext& context) {
  if (auto supervisor = supervisor_of(context)) {
    if (std::string token = supervisor->security_token(); !token.empty()) return token;
  }
  // Reached without a supervisor, or while the supervisor's token is still empty.
  auto token = context.app ? context.app->state().try_get<backend::SecurityToken>() : nullptr;
  if (!token) return fail("security token not available");
  return token->value;
}

// Looks the token up anew for each call instead of caching it, so a call made after a restart
// picks up the replacement. The relay does not run when there is no token.
template <class Relay>
Result<Json> with_token(const CommandContext& context, Relay relay) {
  auto token = security_token(context);
  if (!token) return fail(token.error());
  return relay(*token);
}

std::shared_ptr<shell::Window> main_window(const CommandContext& context) {
  return context.app ? context.app->window("main") : nullptr;
}

// A relay goes out with the token only to the server this host started.
template <class Relay>
Result<Json> relayed(const CommandContext& context, Relay relay) {
  // The peer check comes before the token lookup, so a failed check ends the call before any
  // request is built.
  if (auto supervisor = supervisor_of(context)) {
    if (auto peer = supervisor->check_peer(); !peer) return fail(backend::relay_text(peer.error()));
  }
  return with_token(context, relay);
}

// Inside this namespace the bare word string now names an argument kind, so the type has to be
// written std::string.
constexpr auto string = ArgKind::string;
constexpr auto boolean = ArgKind::boolean;

const std::vector<CommandSpec>& table() {
  // Built once, on the first call, and never changed afterwards; the span from command_table and
  // the pointers taken into it rely on that. Body is a plain function pointer, so the lambdas in
  // the table cannot capture anything and must take all they need from the context and the
  // arguments.
  static const std::vector<CommandSpec> commands = {
      {"read_text_file",
       {{"path", string}},
       [](const CommandContext&, const Args& a) { return read_text_file(a.text(0)); }},
      {"write_text_file",
       {{"path", string}, {"content", string}},
       [](const CommandContext&, const Args& a) { return write_text_file(a.text(0), a.text(1)); }},
      {"set_app_language",
       {{"language", string}},
       [](const CommandContext& c, const Args& a) { return set_app_language(c.config, a.text(0)); }},
      {"get_app_language",
       {},
       [](const CommandContext& c, const Args&) -> Result<Json> { return get_app_language(c.config); }},
      {"relaunch_app",
       {},
       [](const CommandContext& c, const Args&) -> Result<Json> {
         // The callback runs only after relaunch_app has checked that the new executable can
         // start, so a refusal at that stage leaves the supervisor untouched.
         auto relaunched = relaunch_app(
             [&] {
               // Its threads too are stopped and joined: the process ends without running a destructor.
               if (auto supervisor = supervisor_of(c)) {
                 supervisor->stop();
                 supervisor->finish();
               }
             },
             c.relaunch);
         if (relaunched) return Json(nullptr);  // not reached: a relaunch that succeeds ends the process
         return fail(relaunched.error());
       }},
      {"restart_server",
       {},
       [](const CommandContext& c, const Args&) -> Result<Json> {
         auto supervisor = supervisor_of(c);
         if (!supervisor) return fail("no server to restart");
         if (auto started = backend::restart_startup_sequence(*supervisor, main_window(c)); !started)
           return fail(started.error());
         // Null JSON is the success value of commands that have nothing to report.
         return Json(nullptr);
       },
       true},
      {"close_main_window",
       {},
       [](const CommandContext& c, const Args&) -> Result<Json> {
         // As the window's close button: the close request's shutdown runs.
         if (auto main = main_window(c)) main->close();
         // The answer is the same null whether or not a main window was found.
         return Json(nullptr);
       },
       true},
      {"get_security_token",
       {},
       [](const CommandContext& c, const Args&) {
         // Uses with_token and not relayed: nothing is sent to the server here, so there is no
         // peer to check.
         return with_token(c, [](const std::string& token) -> Result<Json> { return Json(token); });
       }},
      {"get_pending_authorizations",
       {},
       [](const CommandContext& c, const Args&) {
         // Capturing by reference works because relayed calls the lambda before it returns, while
         // the context and arguments are still alive.
         return relayed(c, [&](const std::string& t) { return get_pending_authorizations(c.relay, t); });
       }},
      {"resolve_authorization",
       {{"clientId", string}, {"authorized", boolean}, {"remember", boolean}},
       [](const CommandContext& c, const Args& a) {
         return relayed(c, [&](const std::string& t) {
           // Positions 0, 1 and 2 are clientId, authorized and remember as declared above;
           // swapping the two booleans there would compile and silently exchange their meanings.
           return resolve_authorization(c.relay, t, a.text(0), a.flag(1), a.flag(2));
         });
       }},
      {"get_api_access_config",
       {},
       [](const CommandContext& c, const Args&) {
         return relayed(c, [&](const std::string& t) { return get_api_access_config(c.relay, t); });
       }},
      {"set_api_access_mode",
       {{"mode", string}},
       [](const CommandContext& c, const Args& a) {
         return relayed(c, [&](const std::string& t) { return set_api_access_mode(c.relay, t, a.text(0)); });
       }},
      {"revoke_api_client",
       {{"clientId", string}},
       [](const CommandContext& c, const Args& a) {
         return relayed(c, [&](const std::string& t) { return revoke_api_client(c.relay, t, a.text(0)); });
       }},
      {"is_dev_mode", {}, [](const CommandContext&, const Args&) -> Result<Json> { return dev_build; }},
      {"list_known_editions",
       {},
       [](const CommandContext& c, const Args&) -> Result<Json> {
         return settings::list_known_editions(edition_of(c));
       }},
      {"switch_edition",
       {{"editionId", string}},
       [](const CommandContext&, const Args& a) { return settings::switch_edition(a.text(0)); }},
      {"current_edition_info",
       {},
       [](const CommandContext& c, const Args&) -> Result<Json> {
         return settings::current_edition_info(edition_of(c));
       }},
  };
  return commands;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

}  // namespace ulvetra::commands
