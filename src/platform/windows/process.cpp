// Child processes on Windows: CreateProcessW with CREATE_NO_WINDOW and a Unicode environment
// block; a tree that dies with the host is a job object that kills its processes when its last
// handle closes, and only the host holds that handle.
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace ulvetra {
namespace {

using windows::Handle;

// How long terminate() waits for the tree to be gone after the forced end.
constexpr auto tree_end_bound = std::chrono::seconds(5);

// One argument as CommandLineToArgvW and the C runtime read it back.
void append_argument(std::wstring& line, std::wstring_view argument) {
  line.push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(argument);
    return;
  }
  line.push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stand as they are.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // The program's own name: quoted whole, since a path cannot hold a double quote.
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const auto& argument : arguments) append_argument(line, windows::to_wide(argument));
  return line;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The host's environment with the added variables set or replaced (names compare without case, as
// Windows compares them), as a block of NUL-terminated entries ending with an empty one, sorted by
// name without regard to case or locale, as CreateProcessW documents it.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& [name, value] : extra) added.emplace_back(windows::to_wide(name), windows::to_wide(value));
  // "=C:=C:\dir" entries keep the drives' folders; their name starts after the first '='.
  auto name_of = [](std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); };
  std::vector<std::wstring> entries;
  if (wchar_t* current = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring_view item(entry);
      const auto name = name_of(item);
      const bool replaced = std::any_of(added.begin(), added.end(),
                                        [&](const auto& pair) { return same_name(pair.first, name); });
      if (!replaced) entries.emplace_back(item);
    }
    ::FreeEnvironmentStringsW(current);
  }
  for (const auto& [name, value] : added) entries.push_back(name + L"=" + value);
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    const auto left = name_of(a);
    const auto right = name_of(b);
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The process's own PATH, which SetEnvironmentVariableW changes and children inherit; the C
// runtime's copy (_wgetenv) can lag behind it.
std::wstring path_variable() {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare name is looked for in the folders of PATH alone, in order, as given or with ".exe" or
// ".com": not in the current folder or the host's, where anybody could have left a program.
std::optional<std::filesystem::path> search_path(const std::filesystem::path& name) {
  const std::wstring path = path_variable();
  std::wstring_view folders = path;
  const bool has_extension = name.has_extension();
  while (!folders.empty()) {
    const auto end = folders.find(L';');
    std::wstring folder(folders.substr(0, end));
    folders.remove_prefix(end == std::wstring_view::npos ? folders.size() : end + 1);
    if (folder.empty()) continue;
    const std::filesystem::path base = std::filesystem::path(folder) / name;
    if (has_extension && is_file(base.native())) return base;
    for (const wchar_t* extension : {L".exe", L".com"}) {
      auto candidate = base.native() + extension;
      if (is_file(candidate)) return std::filesystem::path(candidate);
    }
    if (!has_extension && is_file(base.native())) return base;
  }
  return std::nullopt;
}

// The jobs of the server trees, oldest first. A released handle leaves its job here, so that the
// tree still ends with the host and never before. A head's pid may be reused once it has ended
// while its tree runs on, so an entry is found again by its job, never by the pid alone.
struct HeldJob {
  int pid;
  Handle job;
  bool released = false;
};
std::mutex jobs_lock;
std::vector<HeldJob>& jobs() {
  static auto* held = new std::vector<HeldJob>();  // never destroyed: the jobs live as long as the host
  return *held;
}

Result<std::vector<int>> job_members(HANDLE job);

// Lets go of the released jobs whose trees have ended; the caller holds jobs_lock.
void drop_ended_jobs() {
  std::erase_if(jobs(), [](const HeldJob& held) {
    if (!held.released) return false;
    auto members = job_members(held.job.get());
    return members && members->empty();
  });
}

HANDLE job_of(int pid) {
  std::lock_guard guard(jobs_lock);
  // The newest tree headed by that pid: an older one's head has ended.
  for (auto it = jobs().rbegin(); it != jobs().rend(); ++it)
    if (it->pid == pid) return it->job.get();
  return nullptr;
}

// The processes still running in the job.
Result<std::vector<int>> job_members(HANDLE job) {
  std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
  for (;;) {
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                    nullptr) ||
        ::GetLastError() == ERROR_MORE_DATA) {
      if (list->NumberOfAssignedProcesses > list->NumberOfProcessIdsInList) {
        buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                      list->NumberOfAssignedProcesses * 2 * sizeof(ULONG_PTR));
        continue;
      }
      std::vector<int> members;
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
        members.push_back(static_cast<int>(list->ProcessIdList[i]));
      std::sort(members.begin(), members.end());
      return members;
    }
    return fail(last_system_error_text());
  }
}

Result<Handle> kill_on_close_job() {
  // Not inheritable: no child may hold the handle that keeps its own tree alive.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(last_system_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail(last_system_error_text());
  return job;
}

// The standard handles the child gets, as inheritable copies of the host's or of the null device,
// passed on through an explicit list so that no other inheritable handle of the host reaches it.
class InheritedStreams {
 public:
  Status prepare(bool discard_output) {
    Handle null_device;
    if (discard_output) {
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      null_device.reset(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                      nullptr));
      if (!null_device) return fail(last_system_error_text());
    }
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE source = discard_output ? null_device.get() : ::GetStdHandle(which[i]);
      if (source == nullptr || source == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
        copies_[i].reset(copy);
      }
    }
    for (auto& copy : copies_)
      if (copy) list_.push_back(copy.get());
    return {};
  }

  HANDLE stream(int i) const { return copies_[i].get(); }
  std::vector<HANDLE>& list() { return list_; }

 private:
  Handle copies_[3];
  std::vector<HANDLE> list_;
};

// The creation attributes: the handles the child inherits and the job it starts in.
class AttributeList {
 public:
  // Either may be empty or null; the job is the one the child belongs to from its first instruction.
  Status prepare(std::vector<HANDLE>& handles, HANDLE* job) {
    const DWORD count = (handles.empty() ? 0 : 1) + (job != nullptr ? 1 : 0);
    if (count == 0) return {};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(get(), count, 0, &size)) return fail(last_system_error_text());
    initialized_ = true;
    if (!handles.empty() &&
        !::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr))
      return fail(last_system_error_text());
    if (job != nullptr && !::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job,
                                                       sizeof(HANDLE), nullptr, nullptr))
      return fail(last_system_error_text());
    return {};
  }
  bool empty() const { return !initialized_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  ~AttributeList() {
    if (initialized_) ::DeleteProcThreadAttributeList(get());
  }

 private:
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      owned_(std::exchange(other.owned_, false)),
      tree_(other.tree_),
      reaped_(other.reaped_),
      status_(other.status_),
      process_(std::exchange(other.process_, nullptr)),
      job_(std::exchange(other.job_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    owned_ = std::exchange(other.owned_, false);
    tree_ = other.tree_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    process_ = std::exchange(other.process_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (process_ != nullptr) ::CloseHandle(std::exchange(process_, nullptr));
  // The job stays held (in jobs()) while anything of the tree may run; an ended tree lets it go.
  if (HANDLE job = std::exchange(job_, nullptr); job != nullptr) {
    std::lock_guard guard(jobs_lock);
    for (auto& held : jobs())
      if (held.job.get() == job) held.released = true;
    drop_ended_jobs();
  }
}

bool ChildProcess::running() const {
  if (process_ == nullptr || reaped_) return false;
  return ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

Status ChildProcess::terminate(int exit_code) {
  if (pid_ <= 0) return fail("no process");
  if (!owned_ || process_ == nullptr) return fail("not a child of this process");
  const UINT code = static_cast<UINT>(exit_code);
  if (job_ != nullptr) {
    if (!::TerminateJobObject(static_cast<HANDLE>(job_), code)) return fail(last_system_error_text());
    const auto deadline = std::chrono::steady_clock::now() + tree_end_bound;
    for (;;) {
      auto members = job_members(static_cast<HANDLE>(job_));
      if (!members) return fail(members.error());
      if (members->empty()) break;
      if (std::chrono::steady_clock::now() > deadline)
        return fail("processes of the server's tree still run");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else if (!::TerminateProcess(static_cast<HANDLE>(process_), code)) {
    // A process that has already ended refuses with access denied: it counts as terminated.
    if (::WaitForSingleObject(static_cast<HANDLE>(process_), 0) != WAIT_OBJECT_0)
      return fail(last_system_error_text());
  }
  ::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  return {};
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return fail("no process");
  if (!owned_ || process_ == nullptr) return fail("not a child of this process");
  if (reaped_) return status_;
  if (::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE) != WAIT_OBJECT_0)
    return fail(last_system_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(static_cast<HANDLE>(process_), &code)) return fail(last_system_error_text());
  reaped_ = true;
  status_ = static_cast<int>(code);
  return status_;
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  std::filesystem::path program = options.executable;
  if (!program.empty() && !program.has_parent_path()) {
    auto found = search_path(program);
    if (!found) return fail(system_error_text(ERROR_FILE_NOT_FOUND));
    program = *found;
  } else {
    std::error_code ec;
    // Absolute, so that a relative path still names the same file in the child's folder.
    auto absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = absolute;
  }
  std::wstring line = command_line(program, options.arguments);
  std::wstring environment = environment_block(options.extra_env);
  const bool tree = options.die_with_parent && !options.detached;

  InheritedStreams streams;
  if (auto prepared = streams.prepare(options.discard_output); !prepared) return fail(prepared.error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.stream(0);
  startup.StartupInfo.hStdOutput = streams.stream(1);
  startup.StartupInfo.hStdError = streams.stream(2);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
  BOOL inherit = TRUE;
  std::vector<HANDLE> no_handles;
  std::vector<HANDLE>& inherited = options.close_descriptors ? streams.list() : no_handles;
  if (options.close_descriptors) inherit = streams.list().empty() ? FALSE : TRUE;
  Handle job;
  if (tree) {
    auto made = kill_on_close_job();
    if (!made) return fail(made.error());
    job = std::move(*made);
  }
  if (options.detached) flags |= CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  const wchar_t* folder = options.working_directory.empty() ? nullptr : options.working_directory.c_str();

  PROCESS_INFORMATION info{};
  // In the job from its creation, so that a host killed at any moment leaves no server outside it.
  HANDLE job_list[] = {job.get()};
  bool job_at_creation = tree;
  auto create = [&]() -> BOOL {
    AttributeList attributes;
    if (auto prepared = attributes.prepare(inherited, job_at_creation ? job_list : nullptr); !prepared) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    DWORD used = flags;
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.lpAttributeList = nullptr;
    if (!attributes.empty()) {
      startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
      startup.lpAttributeList = attributes.get();
      used |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // Without the job attribute, suspended until it is in the job, so that nothing it starts escapes.
    if (tree && !job_at_creation) used |= CREATE_SUSPENDED;
    return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, used, environment.data(),
                            folder, &startup.StartupInfo, &info);
  };
  BOOL created = create();
  if (!created && job_at_creation && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems before Windows 10 know no job attribute: suspended, then assigned.
    job_at_creation = false;
    created = create();
  }
  if (!created && options.detached && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // The host's own job forbids leaving it: the new host starts inside it.
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    created = create();
  }
  if (!created) return fail(system_error_text(static_cast<int>(::GetLastError()), path_to_utf8(program)));
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (tree && !job_at_creation) {
    if (!::AssignProcessToJobObject(job.get(), process.get()) || ::ResumeThread(thread.get()) == DWORD(-1)) {
      auto error = last_system_error_text();
      ::TerminateProcess(process.get(), 1);
      return fail(error);
    }
  }

  ChildProcess child;
  child.pid_ = static_cast<int>(info.dwProcessId);
  child.tree_ = tree;
  if (options.detached) return child;
  child.owned_ = true;
  child.process_ = process.release();
  if (tree) {
    child.job_ = job.get();
    std::lock_guard guard(jobs_lock);
    drop_ended_jobs();
    jobs().push_back({child.pid_, std::move(job)});
  }
  return child;
}

Status check_startable(const std::filesystem::path& executable) {
  const DWORD attributes = ::GetFileAttributesW(executable.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_system_error_text());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(system_error_text(ERROR_ACCESS_DENIED));
  return {};
}

Result<std::vector<int>> process_tree_members(int head_pid) {
  HANDLE job = job_of(head_pid);
  if (job == nullptr) return std::vector<int>{};
  return job_members(job);
}

void ignore_broken_pipes() {}

}  // namespace ulvetra
