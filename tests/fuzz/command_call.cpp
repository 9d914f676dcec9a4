// Page command calls. Input: the command name, a line feed, then the argument object as JSON text
// (text that is not JSON becomes a JSON string, so an argument "object" of the wrong kind is
// reached too). Every "path" argument is moved into a scratch folder. Each call is answered
// exactly once; an unknown name answers "command <name> not found", a missing key "command <c>
// missing required key <k>", a key of the wrong kind the reader's type error; a rejected call
// touches no file. relaunch_app is left out; the relays point at a closed port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/supervisor.h"
#include "commands/dispatcher.h"
#include "support/log_capture.h"
#include "support/property.h"
#include "support/scratch_dir.h"

namespace {

using namespace ulvetra::fuzz;
using Json = ulvetra::Json;

enum class Kind { string, boolean };
struct Argument {
  const char* key;
  Kind kind;
};
struct Command {
  const char* name;
  std::vector<Argument> arguments;
};

// The command table as the pages know it: names in comparison order, declared arguments in
// decoding order.
const std::vector<Command> kCommands = {
    {"read_text_file", {{"path", Kind::string}}},
    {"write_text_file", {{"path", Kind::string}, {"content", Kind::string}}},
    {"set_app_language", {{"language", Kind::string}}},
    {"get_app_language", {}},
    {"relaunch_app", {}},
    {"get_security_token", {}},
    {"get_pending_authorizations", {}},
    {"resolve_authorization",
     {{"clientId", Kind::string}, {"authorized", Kind::boolean}, {"remember", Kind::boolean}}},
    {"get_api_access_config", {}},
    {"set_api_access_mode", {{"mode", Kind::string}}},
    {"revoke_api_client", {{"clientId", Kind::string}}},
    {"is_dev_mode", {}},
    {"list_known_editions", {}},
    {"switch_edition", {{"editionId", Kind::string}}},
    {"current_edition_info", {}},
};

const Command* find(std::string_view name) {
  for (const auto& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

// The shell as far as the commands need it: the shared state holding the token.
class StateOnlyApp : public ulvetra::shell::App {
 public:
  ulvetra::Result<std::shared_ptr<ulvetra::shell::Window>> create_window(
      const ulvetra::shell::WindowConfig&) override {
    return ulvetra::fail("no windows here");
  }
  std::shared_ptr<ulvetra::shell::Window> window(const std::string&) override { return nullptr; }
  ulvetra::shell::AppState& state() override { return state_; }
  void quit(int) override {}

 private:
  ulvetra::shell::AppState state_;
};

constexpr std::string_view kToken = "fuzz-token-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// A loopback port bound and closed at once: connections to it are refused.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  ::close(fd);
  return ntohs(address.sin_port);
}

struct World {
  ScratchDir root{"commands"};
  std::filesystem::path files = root / "files";
  ulvetra::settings::EditionManifest edition = ulvetra::settings::default_edition();
  StateOnlyApp app;
  ulvetra::commands::CommandContext context;
  World() {
    ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    app.state().manage(ulvetra::backend::SecurityToken{std::string(kToken)});
    context.app = &app;
    context.edition = &edition;
    context.config = {.edition = &edition, .bundle_dir = root / "install"};
    const auto closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/local/";
    context.relay = {.base_url = closed};
  }
};

// A page's path, kept inside the scratch folder: its safe characters name a file there, and a
// path with a slash points into a folder that does not exist.
std::string confined(const std::filesystem::path& files, const std::string& path) {
  std::string name = "f";
  for (char c : path.substr(0, 40))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') name += c;
  if (path.empty()) return "";
  if (path.find('/') != std::string::npos) return (files / "missing" / name).string();
  return (files / name).string();
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().string()] = file_bytes(it->path()).value_or("<unreadable>");
  }
  return files;
}

std::string json_string(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_kind(const Json& value, Kind kind) {
  return kind == Kind::string ? value.is_string() : value.is_boolean();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  const std::string name(input.substr(0, line));
  const std::string_view args_text = line == std::string_view::npos ? "" : input.substr(line + 1);
  if (name == "relaunch_app") return 0;

  Json args = Json::parse(args_text, nullptr, false);
  if (args.is_discarded()) args = Json(std::string(args_text));
  if (args.is_object()) {
    if (auto path = args.find("path"); path != args.end() && path->is_string())
      *path = confined(world.files, path->get<std::string>());
  }

  world.root.clear();
  std::filesystem::create_directories(world.files);
  world.root.write("files/fexisting.txt", "existing file\n");
  const auto before = snapshot(world.root.path());

  int answers = 0;
  bool resolved = false;
  std::string answer;
  ulvetra::shell::CommandCall call{
      .name = name, .args = args, .reply = ulvetra::shell::Reply([&](bool ok, std::string text) {
                                    ++answers;
                                    resolved = ok;
                                    answer = std::move(text);
                                  })};
  {
    LogCapture log;
    ulvetra::commands::dispatch(world.context, call);
  }
  expect(answers == 1, "every call is answered exactly once", name);
  const auto after = snapshot(world.root.path());
  if (!resolved) expect(after == before, "a rejected call touches no file", name + " " + answer);

  const Command* command = find(name);
  if (command == nullptr) {
    expect(!resolved && answer == json_string("command " + name + " not found"), "an unknown name", answer);
    return 0;
  }
  for (const auto& argument : command->arguments) {
    if (!args.is_object() || !args.contains(argument.key)) {
      expect(!resolved && answer == json_string("command " + name + " missing required key " + argument.key),
             "a missing key", answer);
      return 0;
    }
    if (!is_kind(args[argument.key], argument.kind)) {
      expect(!resolved && answer.starts_with("\"invalid type: "), "a key of the wrong kind", answer);
      return 0;
    }
  }

  // The arguments were right: the command's own answer.
  const Json value = resolved ? Json::parse(answer) : Json();
  const std::string_view which = name;
  if (which == "read_text_file") {
    const auto path = args["path"].get<std::string>();
    auto content = before.find(path);
    expect(resolved == (content != before.end()), "a read resolves exactly for an existing file", answer);
    if (resolved) expect(value == content->second, "a read gives the file's text", answer);
  } else if (which == "write_text_file") {
    const auto path = args["path"].get<std::string>();
    if (resolved) {
      expect(value.is_null(), "a write resolves with null", answer);
      expect(file_bytes(path) == args["content"].get<std::string>(), "a write stores the content", path);
    } else {
      expect(answer.starts_with("\"Failed to write file: "), "a failed write", answer);
    }
  } else if (which == "set_app_language") {
    expect(resolved && value == args["language"], "set_app_language answers its argument", answer);
  } else if (which == "get_app_language" || which == "get_security_token") {
    expect(resolved && value.is_string(), "a text answer", answer);
    if (which == "get_security_token") expect(value == kToken, "the token", answer);
  } else if (which == "get_pending_authorizations") {
    expect(resolved && value == Json::parse(R"({"pending":[]})"), "no server: nobody is waiting", answer);
  } else if (which == "switch_edition") {
    expect(!resolved && answer == json_string("switch_edition non disponible en mode release"),
           "switch_edition is refused", answer);
  } else if (which == "is_dev_mode") {
    expect(resolved && value == false, "a release build", answer);
  } else if (which == "list_known_editions") {
    expect(resolved && value.is_array() && value.size() == 7, "seven editions", answer);
  } else if (which == "current_edition_info") {
    expect(resolved && value.is_object() && value.value("id", "") == "ulvetra", "the current edition",
           answer);
  } else {
    expect(!resolved, "no server: a relayed command is refused", answer);
  }
  return 0;
}
