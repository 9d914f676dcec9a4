/*
 * Answers the page calls that the host handles itself. Disabled, denied and application calls are
 * settled on the spot; for a file call the matching table row reads the arguments and builds a
 * job, which is posted to the queue and settles the reply when it has run. Calls that read or
 * write a file's content do not carry the bytes: they give the page a sealed URL to move them
 * over. The jobs that make URLs refer to the object's FileUrls, which must stay in place until
 * they have run.
 */
#include "shell/functions/host_functions.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/path_text.h"
#include "platform/errors.h"
#include "shell/functions/call_args.h"
#include "shell/functions/file_system.h"

namespace ulvetra::shell::functions {

namespace {

void settle(const Reply& reply, const Result<Json>& result) {
  if (result) {
    reply.resolve(*result);
  } else {
    reply.reject(result.error());
  }
}

// What a page needs to move a file's bytes over the local-file scheme: its URL, and the start
// of a failure's text for errors it meets on the way.
Result<Json> transfer_grant(const FileUrls& urls, const Path& path, std::string_view what) {
  auto url = urls.url_of(path);
  if (!url) return fail(failure_prefix(what, path) + url.error());
  return Json{{"url", *url}, {"failure", failure_prefix(what, path)}};
}

using Job = std::function<Result<Json>()>;

// Gives calls that have nothing to return the same result type as the others; success becomes an
// empty Json value.
Result<Json> done(const Status& status) {
  if (!status) return fail(status.error());
  return Json();
}

// One row per member of the group: reads the call's arguments and gives the work to run.
struct FileCall {
  std::string_view name;
  // A plain function pointer, so a row's lambda cannot capture anything: what it needs has to come
  // in through these two parameters.
  Result<Job> (*prepare)(const CallArgs& args, const FileUrls& urls);
};

// A page's paths are UTF-8, whatever the system's code page.
Result<Job> with_path(const CallArgs& args, std::function<Result<Json>(const Path&)> work) {
  auto path = args.text(0, "path");
  if (!path) return fail(path.error());
  // The job owns its path and its work, because the CallArgs it was built from is gone by the time
  // the worker runs it.
  return Job([path = path_from_utf8(*path), work = std::move(work)] { return work(path); });
}

// The arguments are read in order and the first bad one is reported: when both are wrong, the page
// hears of "from".
Result<Job> with_two_paths(const CallArgs& args, Status (*work)(const Path&, const Path&)) {
  auto from = args.text(0, "from");
  if (!from) return fail(from.error());
  auto to = args.text(1, "to");
  if (!to) return fail(to.error());
  return Job([from = path_from_utf8(*from), to = path_from_utf8(*to), work] { return done(work(from, to)); });
}

Result<Job> with_path_and_recursive(const CallArgs& args, Status (*work)(const Path&, bool)) {
  auto path = args.text(0, "path");
  if (!path) return fail(path.error());
  auto options = args.options(1);
  if (!options) return fail(options.error());
  auto recursive = args.flag(*options, "recursive");
  if (!recursive) return fail(recursive.error());
  return Job(
      [path = path_from_utf8(*path), recursive = *recursive, work] { return done(work(path, recursive)); });
}

Result<Job> read_grant(const CallArgs& args, const FileUrls& urls) {
  // The reference leads to the urls_ member of HostFunctions. The queue is declared after that
  // member and is therefore destroyed before it; swapping the two would turn this round.
  return with_path(args, [&urls](const Path& path) -> Result<Json> {
    auto probed = probe_for_read(path);
    // This error already starts with the "cannot read" prefix, so it is passed on as it is.
    // Probing first means a file that does not open is rejected before a URL is made for it.
    if (!probed) return fail(probed.error());
    auto grant = transfer_grant(urls, path, "cannot read");
    if (!grant) return grant;
    (*grant)["size"] = probed->regular ? Json(probed->size) : Json();
    // Without a known size the page needs a place to stop: it gets the limit, 64 << 20 = 67108864
    // bytes, and a ready text for going past it.
    if (!probed->regular) {
      (*grant)["limit"] = special_file_read_limit;
      (*grant)["tooLarge"] = failure_prefix("cannot read", path) + system_error_text(EFBIG);
    }
    return grant;
  });
}

// The names must equal the member's full name, group included, as the lookup compares the whole
// text. A file member without a row here is rejected as unknown.
const auto file_calls = std::to_array<FileCall>({
    {"fs.readFile", read_grant},
    {"fs.readTextFile", read_grant},
    {"fs.writeFile",
     [](const CallArgs& args, const FileUrls& urls) {
       // Nothing is opened or created at this point; the page gets the URL and the start of a
       // failure text, and the target is not looked at.
       return with_path(args,
                        [&urls](const Path& path) { return transfer_grant(urls, path, "cannot write"); });
     }},
    {"fs.writeTextFile",
     [](const CallArgs& args, const FileUrls& urls) {
       return with_path(args,
                        [&urls](const Path& path) { return transfer_grant(urls, path, "cannot write"); });
     }},
    {"fs.readDir",
     [](const CallArgs& args, const FileUrls&) {
       return with_path(args, [](const Path& p) { return read_dir(p); });
     }},
    {"fs.copyFile", [](const CallArgs& args, const FileUrls&) { return with_two_paths(args, copy_file); }},
    {"fs.mkdir",
     [](const CallArgs& args, const FileUrls&) { return with_path_and_recursive(args, make_dir); }},
    {"fs.deleteDir",
     [](const CallArgs& args, const FileUrls&) { return with_path_and_recursive(args, delete_dir); }},
    {"fs.deleteFile",
     [](const CallArgs& args, const FileUrls&) {
       return with_path(args, [](const Path& p) { return done(delete_file(p)); });
     }},
    {"fs.rename", [](const CallArgs& args, const FileUrls&) { return with_two_paths(args, rename_path); }},
    {"fs.exists",
     [](const CallArgs& args, const FileUrls&) {
       return with_path(args, [](const Path& p) -> Result<Json> {
         auto found = path_exists(p);
         if (!found) return fail(found.error());
         return Json(*found);
       });
     }},
    {"fs.fileUrl",
     [](const CallArgs& args, const FileUrls& urls) {
       return with_path(args, [&urls](const Path& path) -> Result<Json> {
         auto url = urls.url_of(path);
         if (!url) return fail(failure_prefix("cannot make a URL for", path) + url.error());
         return Json(*url);
       });
     }},
});

}  // namespace

// The name and version are copied, so the identity need not outlive this object.
HostFunctions::HostFunctions(const Identity& identity, FileUrls urls)
    : app_name_(identity.product_name), app_version_(identity.version), urls_(std::move(urls)) {}

bool HostFunctions::answer(const PageMember& member, const Json& args, const Reply& reply) {
  const std::string name = member.full_name();
  switch (member.answer) {
    case Answer::disabled:
      reply.reject(not_enabled_text(name));
      return true;
    // A refusal given as an ordinary answer: the call resolves with the text "denied", while a
    // disabled member rejects.
    case Answer::denied:
      reply.resolve("denied");
      return true;
    case Answer::host:
      break;
    default:
      return false;
  }
  // These answers come from strings at hand, so they need no worker and do not wait behind file
  // jobs.
  if (member.group == "app") {
    if (member.name == "name") reply.resolve(app_name_);
    if (member.name == "version") reply.resolve(app_version_);
    if (member.name == "shellVersion") reply.resolve(std::string(shell_version));
    return true;
  }
  answer_file_call(name, args, reply);
  return true;
}

void HostFunctions::answer_file_call(const std::string& name, const Json& args, const Reply& reply) {
  const auto* call = std::find_if(file_calls.begin(), file_calls.end(),
                                  [&](const FileCall& entry) { return entry.name == name; });
  // Every host member outside the "app" group comes this way, so this also catches those of a
  // group that has no rows.
  if (call == file_calls.end()) return reply.reject(unknown_member_text(name));
  // The arguments are read at once; only the work on the files waits for the worker.
  auto job = call->prepare(CallArgs(name, args), urls_);
  // A call with a bad argument takes no place in the queue, so its rejection can arrive before the
  // answers to earlier calls.
  if (!job) return reply.reject(job.error());
  // The job is moved in and the reply copied, as neither the local nor the caller's reference can
  // be relied on once this returns. The reply is settled from the worker, not from the calling
  // thread.
  files_.post([job = std::move(*job), reply] { settle(reply, job()); });
}

}  // namespace ulvetra::shell::functions
