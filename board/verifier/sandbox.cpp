/*
 * Puts the calling process behind its walls, and can tell beforehand which walls the machine
 * offers. ShutIn reads the picture while the old file tree is still in reach, tries
 * EnterNamespaces, turns to EnterLandlock only when the namespaces are refused, and loads the
 * Seccomp filter last, since that filter refuses calls the earlier steps make. Each layer notes in
 * the ShutInResult that it stands or why it does not. ProbeSandbox tries the namespace and filter
 * steps in a forked child, which reports errno values over a pipe, and words them as one line.
 */
#include "board/verifier/sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontends/common/files/game_directory.h"
#include "frontends/common/files/input_file.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

void Missing(ShutInResult& result, const std::string& what) {
  if (!result.missing.empty()) result.missing += "; ";
  result.missing += what;
}

// Set once the child is shut in: from then on LeakSanitizer's check at
// exit could not run (it reads /proc and stops the world with clone and
// ptrace, none of which the child has); the replay's own leaks are checked
// where the game's tests replay in process.
bool shutIn = false;

// write may take fewer bytes than asked, so the rest is offered again, and an interrupted call is
// repeated. A write of 0 bytes counts as failure, or the loop could spin without end.
bool WriteWhole(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Writes `text` to a file of /proc; errno on failure, else 0. Only
// system calls: the probe runs it in a child forked from threads.
int WriteProcFile(const char* path, const char* text, std::size_t size) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const bool wrote = WriteWhole(fd, text, size);
  // Taken before the close, which may change errno.
  const int failure = wrote ? 0 : errno;
  ::close(fd);
  return failure;
}

// The user's own ids, mapped to themselves in the new user namespace.
struct IdMaps {
  std::string uid, gid;
  IdMaps() {
    // Each line reads: id inside, id outside, how many. For user 1000 it is "1000 1000 1". The ids
    // must be asked for before the unshare, since an unmapped process sees only the overflow id.
    uid = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
    gid = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
  }
};

// Returns 0 or the errno of the first step that failed; the later steps are then not tried.
int MapIds(const IdMaps& maps) {
  // setgroups is refused first, or an unprivileged user may not map a group.
  int failure = WriteProcFile("/proc/self/setgroups", "deny", 4);
  if (failure == ENOENT) failure = 0;  // kernels before 3.19 have none
  if (failure == 0) failure = WriteProcFile("/proc/self/uid_map", maps.uid.data(), maps.uid.size());
  if (failure == 0) failure = WriteProcFile("/proc/self/gid_map", maps.gid.data(), maps.gid.size());
  return failure;
}

// The user namespace gives the process the capabilities that the mount and network namespaces
// need, so all three are asked for in one call and no root is needed.
constexpr int kNamespaces = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET;

// The capabilities the new user namespace gave, all dropped once the
// mounts and the chroot are made.
bool DropCapabilities() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  // All zero means no effective, permitted or inheritable capability. Version 3 of the interface
  // takes the sets as two 32-bit halves, hence an array.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Refused means nothing has changed yet, so Landlock may still be tried. Broken means the process
// has already been partly moved and cannot go on.
enum class Step { Done, Refused, Broken };

Step EnterNamespaces(const std::string& scratch, const std::string& pictureBytes, std::int64_t tmpfsBytes,
                     ShutInResult& result, std::string& error) {
  const IdMaps maps;
  // The one failure that is Refused: once this call succeeds, a later failure is Broken, except a
  // missing tmpfs, which is only noted.
  if (::unshare(kNamespaces) != 0) {
    Missing(result, "user namespaces refused: " + Reason(errno));
    return Step::Refused;
  }
  if (const int failure = MapIds(maps); failure != 0) {
    error = "cannot map the user into the verifier's namespace: " + Reason(failure);
    return Step::Broken;
  }
  // Nothing mounted here reaches the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error = "cannot make the verifier's mounts private: " + Reason(errno);
    return Step::Broken;
  }
  // The size bounds the memory the child's files can take, and nr_inodes their number.
  const std::string options = "size=" + std::to_string(tmpfsBytes) + ",nr_inodes=64,mode=700";
  if (::mount("qx-verify", scratch.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0) {
    result.tmpfs = true;
  } else {
    Missing(result, "no tmpfs (" + Reason(errno) + "): the scratch folder itself is the root");
  }
  // The path is walked again after the mount, so it leads into the tmpfs when there is one.
  // Entering the folder before the chroot leaves no working directory outside the new root.
  if (::chdir(scratch.c_str()) != 0 || ::chroot(".") != 0 || ::chdir("/") != 0) {
    error = "cannot shut the verifier in " + scratch + ": " + Reason(errno);
    return Step::Broken;
  }
  result.namespaces = true;
  const std::string picture = std::string("/") + kTitlePictureName;
  // O_EXCL and O_NOFOLLOW insist on a new file: a file or link already of that name makes the step
  // fail and is not written through.
  const int fd = ::open(picture.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool copied = fd >= 0 && WriteWhole(fd, pictureBytes.data(), pictureBytes.size());
  const int failure = errno;
  if (fd >= 0) ::close(fd);
  if (!copied) {
    error = "cannot copy the title picture into the verifier's root: " + Reason(failure);
    return Step::Broken;
  }
  // Must come after the mounts and the chroot, which need these capabilities, and before the
  // replay: a process that keeps the right to chroot can climb out of one.
  if (!DropCapabilities()) {
    error = "cannot drop the verifier's capabilities: " + Reason(errno);
    return Step::Broken;
  }
  // Both paths are as seen from inside the new root; the caller's old paths no longer lead
  // anywhere useful.
  result.picture = picture;
  result.scratch = "/";
  return Step::Done;
}

// Landlock's rights, by the version of its interface that brought them.
constexpr std::uint64_t kFsRightsOfVersion1 = (1ull << 13) - 1;  // EXECUTE to MAKE_SYM
constexpr std::uint64_t kFsRefer = 1ull << 13;                   // version 2
constexpr std::uint64_t kFsTruncate = 1ull << 14;                // version 3
constexpr std::uint64_t kFsIoctlDev = 1ull << 15;                // version 5
constexpr std::uint64_t kNetBindAndConnectTcp = 3;               // version 4
constexpr std::uint64_t kScopeUnixAndSignal = 3;                 // version 6

// Handed to the kernel as raw bytes, so the order and width of the fields must stay as the kernel
// lays out its own ruleset attributes.
struct LandlockRuleset {
  std::uint64_t handledFs = 0;
  std::uint64_t handledNet = 0;
  std::uint64_t scoped = 0;
};

int LandlockVersion() {
  // With this flag the call makes no ruleset but returns the interface's version. An error, as
  // from a kernel without Landlock, counts as version 0.
  const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return version < 0 ? 0 : static_cast<int>(version);
}

bool AllowBeneath(int ruleset, const std::string& path, std::uint64_t rights) {
  // O_PATH gives a handle that only names the place, which is all a rule needs.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  landlock_path_beneath_attr beneath{};
  beneath.allowed_access = rights;
  beneath.parent_fd = fd;
  const bool added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
  // Kept across the close, because EnterLandlock words its reason from errno.
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return added;
}

// The files of the child confined to its scratch folder and the picture;
// with a newer kernel also TCP and signals to other processes.
bool EnterLandlock(const std::string& scratch, const std::string& picture, ShutInResult& result) {
  const int version = LandlockVersion();
  if (version < 1) {
    Missing(result, "no landlock");
    return false;
  }
  LandlockRuleset attributes;
  // A handled right is denied wherever no rule grants it. A kernel refuses a ruleset with rights
  // it does not know, so each is added only from its version on: version 3 handles bits 0 to 14,
  // that is 0x7fff.
  attributes.handledFs = kFsRightsOfVersion1 | (version >= 2 ? kFsRefer : 0) | (version >= 3 ? kFsTruncate : 0) |
                         (version >= 5 ? kFsIoctlDev : 0);
  attributes.handledNet = version >= 4 ? kNetBindAndConnectTcp : 0;
  attributes.scoped = version >= 6 ? kScopeUnixAndSignal : 0;
  // One 8-byte field up to version 3, two from version 4, all three from version 6.
  const std::size_t size = version >= 6 ? 24 : version >= 4 ? 16 : 8;
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  if (ruleset < 0) {
    Missing(result, "landlock refused: " + Reason(errno));
    return false;
  }
  // What is handled but not granted here stays denied even in the scratch folder: running
  // programs, and making links, sockets, pipes or device nodes.
  const std::uint64_t inScratch = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                                  LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                  LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                  LANDLOCK_ACCESS_FS_MAKE_REG | (version >= 2 ? kFsRefer : 0) |
                                  (version >= 3 ? kFsTruncate : 0);
  // The rules must be in before the process restricts itself, and no_new_privs must be set first,
  // or the kernel refuses an unprivileged caller. The chain stops at the first failure, so errno
  // belongs to that step.
  const bool ruled = AllowBeneath(ruleset, scratch, inScratch) &&
                     AllowBeneath(ruleset, picture, LANDLOCK_ACCESS_FS_READ_FILE) &&
                     ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                     ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  const int failure = errno;
  ::close(ruleset);
  if (!ruled) {
    Missing(result, "landlock refused: " + Reason(failure));
    return false;
  }
  result.landlock = true;
  result.picture = picture;
  result.scratch = scratch;
  return true;
}

// Calls the replay never makes, refused (EPERM) rather than fatal, so
// that a refusal shows where it was made.
constexpr const char* kRefusedCalls[] = {
    // the network
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "sendto", "sendmsg", "sendmmsg",
    "recvfrom", "recvmsg", "recvmmsg", "setsockopt", "getsockopt", "shutdown",
    // new processes and programs (the replay is one thread)
    "execve", "execveat", "fork", "vfork", "clone", "clone3",
    // other processes
    "ptrace", "process_vm_readv", "process_vm_writev", "process_madvise", "kcmp", "pidfd_open", "pidfd_getfd",
    "pidfd_send_signal", "migrate_pages", "move_pages",
    // the files' world, once it is shut in
    "mount", "umount2", "pivot_root", "chroot", "unshare", "setns", "fsopen", "fsconfig", "fsmount", "fspick",
    "move_mount", "open_tree", "mount_setattr", "mknod", "mknodat", "open_by_handle_at", "name_to_handle_at",
    "quotactl", "quotactl_fd", "swapon", "swapoff", "acct", "chown", "fchown", "lchown", "fchownat",
    "landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self",
    // the kernel's own state
    "keyctl", "add_key", "request_key", "bpf", "perf_event_open", "io_uring_setup", "io_uring_enter",
    "io_uring_register", "userfaultfd", "personality", "kexec_load", "kexec_file_load", "init_module",
    "finit_module", "delete_module", "reboot", "syslog", "uselib", "ioperm", "iopl", "settimeofday",
    "clock_settime", "clock_adjtime", "adjtimex", "sethostname", "setdomainname", "lookup_dcookie", "vhangup",
    "fanotify_init", "capset", "seccomp",
};

// Calls on a process of `pid`'s own (arg 0): refused for any other.
constexpr const char* kOwnProcessCalls[] = {"kill", "tkill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"};
// Calls where 0 means the caller (as the C library makes them): refused
// for any other process.
constexpr const char* kSelfCalls[] = {"prlimit64", "sched_setaffinity", "sched_setscheduler", "sched_setparam"};
// Here the process is the second argument; the first says what kind of id it is.
constexpr const char* kSelfCallsWhoSecond[] = {"getpriority", "setpriority"};

// Makes the filter and, with `load`, loads it: without, it shows that
// this machine's libseccomp takes every rule.
bool Seccomp(bool load, std::string& why) {
  // Whatever no rule names is allowed, so a call to be refused must be in one of the lists above.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    why = "no seccomp: cannot make a filter";
    return false;
  }
  const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  // The number is fixed in the rules, so the filter must be made by the very process that loads
  // it; in a fork it would refuse the child's signals to itself.
  const scmp_datum_t pid = static_cast<scmp_datum_t>(::getpid());
  int failure = 0;
  // The first real failure is kept and turns the later adds into nothing. A name the library does
  // not know, or a rule it turns down with EDOM for the architecture, is passed over.
  auto add = [&](const char* name, unsigned count, const scmp_arg_cmp* conditions) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR || failure != 0) return;  // not on this machine
    const int added = seccomp_rule_add_array(filter, refuse, call, count, conditions);
    if (added != 0 && added != -EDOM) failure = -added;
  };
  for (const char* name : kRefusedCalls) add(name, 0, nullptr);
  for (const char* name : kOwnProcessCalls) {
    // Refused when the argument differs from the own pid, so abort still works, while 0 and -1,
    // which reach groups of processes, are refused too.
    const scmp_arg_cmp other[] = {SCMP_A0(SCMP_CMP_NE, pid)};
    add(name, 1, other);
  }
  for (const char* name : kSelfCalls) {
    const scmp_arg_cmp other[] = {SCMP_A0(SCMP_CMP_NE, 0)};
    add(name, 1, other);
  }
  for (const char* name : kSelfCallsWhoSecond) {
    const scmp_arg_cmp other[] = {SCMP_A1(SCMP_CMP_NE, 0)};
    add(name, 1, other);
  }
  // A terminal on standard error must not be given keystrokes.
  for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
    // The kernel reads the request as 32 bits, so only those are compared; otherwise a request
    // with higher bits set would pass the rule and still take effect.
    const scmp_arg_cmp injecting[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, request)};
    add("ioctl", 1, injecting);
  }
  if (failure == 0 && load) {
    const int loaded = seccomp_load(filter);
    if (loaded != 0) failure = -loaded;
  }
  seccomp_release(filter);
  if (failure != 0) {
    why = "no seccomp: " + Reason(failure);
    return false;
  }
  return true;
}

constexpr std::int64_t kMiB = 1 << 20;

}  // namespace

#if QX_ADDRESS_SANITIZER
// LeakSanitizer asks this hook before its check, and a nonzero answer skips it.
extern "C" int __lsan_is_turned_off() { return shutIn ? 1 : 0; }
#endif

// With a picture of 1 MiB and files up to 1 MiB this gives 2 + 4 + 1 = 7 MiB. Small values, such
// as 100 KiB and 256 KiB, come to less than 4 MiB and get the 4 MiB floor.
std::int64_t ScratchBytes(std::int64_t pictureBytes, std::int64_t fileBytes) {
  return std::max<std::int64_t>(4 * kMiB, 2 * pictureBytes + 4 * fileBytes + kMiB);
}

bool ShutIn(const std::string& scratch, const std::string& picture, ShutInResult& result, std::string& error) {
  result = ShutInResult{};
  std::string bytes;
  int failure = 0;
  if (ReadWholeFile(picture, kMaxInputBytes, true, bytes, failure) != WholeRead::Read) {
    error = "cannot read the title picture " + picture + (failure != 0 ? ": " + Reason(failure) : std::string());
    return false;
  }
  rlimit files{};
  // With no limit set, or none readable, 1 MiB stands in, so that the tmpfs gets a finite size.
  const std::int64_t fileBytes =
      ::getrlimit(RLIMIT_FSIZE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? static_cast<std::int64_t>(files.rlim_cur)
                                                                                 : kMiB;
  const Step step =
      EnterNamespaces(scratch, bytes, ScratchBytes(static_cast<std::int64_t>(bytes.size()), fileBytes), result, error);
  if (step == Step::Broken) return false;
  // When Landlock fails as well, the process goes on with the paths it was given, and only the
  // filter is left to stand around it.
  if (step == Step::Refused && !EnterLandlock(scratch, picture, result)) {
    result.picture = picture;
    result.scratch = scratch;
  }
  if (::setenv("TMPDIR", result.scratch.c_str(), 1) != 0) {
    error = "cannot set the verifier's TMPDIR: " + Reason(errno);
    return false;
  }
  // An unprivileged process may load a filter only with this set. Landlock may have set it
  // already; setting it again changes nothing.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    Missing(result, "no seccomp: no_new_privs refused: " + Reason(errno));
  } else {
    std::string why;
    result.seccomp = Seccomp(true, why);
    if (!result.seccomp) Missing(result, why);
  }
  shutIn = result.namespaces || result.landlock || result.seccomp;
  return true;
}

namespace {

// What a probing child could do, each an errno (0: it could).
struct Probe {
  // -1 marks a step that was not reached because an earlier one failed. The fields are plain
  // integers, so the whole struct can cross the pipe as bytes.
  int unshare = -1;
  int map = -1;
  int privateMounts = -1;
  int tmpfs = -1;
  int chroot = -1;
  int seccomp = -1;
};

// The probe's child: system calls only, as it is forked from threads.
void RunProbe(const IdMaps& maps, const char* mountPoint, int report) {
  Probe probe;
  probe.unshare = ::unshare(kNamespaces) == 0 ? 0 : errno;
  if (probe.unshare == 0) probe.map = MapIds(maps);
  if (probe.map == 0) probe.privateMounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
  if (probe.privateMounts == 0) {
    // The chroot is tried even when the tmpfs fails, as EnterNamespaces also goes on without one.
    probe.tmpfs =
        ::mount("qx-probe", mountPoint, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=65536") == 0 ? 0 : errno;
    probe.chroot = ::chroot(mountPoint) == 0 ? 0 : errno;
  }
  // A filter of one instruction that allows everything: it shows whether the kernel takes filters
  // at all, without libseccomp, which allocates memory.
  sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  sock_fprog program{};
  program.len = 1;
  program.filter = allow;
  probe.seccomp = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                          ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0
                      ? 0
                      : errno;
  // A few bytes, far below what a pipe takes in one piece, so the parent reads a whole report or
  // none.
  WriteWhole(report, reinterpret_cast<const char*>(&probe), sizeof probe);
  ::_exit(0);
}

bool ReadProbe(Probe& probe) {
  // Built before the fork: in a child forked from a threaded process, another thread may have held
  // the allocator's lock, and making these strings there could hang.
  const IdMaps maps;
  struct stat about {};
  // The folder only has to exist. The mount is made in the child's own namespace and goes away
  // with it.
  const char* mountPoint = ::stat("/tmp", &about) == 0 && S_ISDIR(about.st_mode) ? "/tmp" : "/";
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    RunProbe(maps, mountPoint, report[1]);
  }
  ::close(report[1]);
  bool read = false;
  if (pid > 0) {
    ssize_t got;
    do {
      // The parent's write end is closed by now, so a child that dies without reporting gives end
      // of file here, not an endless wait.
      got = ::read(report[0], &probe, sizeof probe);
    } while (got < 0 && errno == EINTR);
    read = got == static_cast<ssize_t>(sizeof probe);
    int status = 0;
    // Reaped whether or not the report came, or each probe could leave a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(report[0]);
  return read;
}

}  // namespace

std::string ProbeSandbox() {
  Probe probe;
  if (!ReadProbe(probe)) return "unknown (the probe could not run: " + Reason(errno) + "), rlimits";
  std::string files;
  const int landlock = LandlockVersion();
  const std::string landlockText = "landlock (version " + std::to_string(landlock) + ": files only in its scratch folder)";
  // The first step that failed, or 0. It means something only when the unshare worked, as the
  // fields are otherwise still -1. The tmpfs is left out because its lack breaks nothing.
  const int broken = probe.map != 0 ? probe.map : probe.privateMounts != 0 ? probe.privateMounts : probe.chroot;
  // Comes before the Landlock case because ShutIn falls back only when the unshare itself is
  // refused; a later failure ends the child even where Landlock is there.
  if (probe.unshare == 0 && broken != 0) {
    files = "no file isolation: the namespaces cannot be set up (" + Reason(broken) + "), every verification fails";
  } else if (probe.unshare == 0) {
    files = probe.tmpfs == 0 ? "namespaces (user, mount, network) with a tmpfs root"
                             : "namespaces (user, mount, network) with the scratch folder as root (no tmpfs: " +
                                   Reason(probe.tmpfs) + ")";
  } else if (landlock >= 1) {
    files = landlockText + ", user namespaces refused (" + Reason(probe.unshare) + ")";
  } else {
    files = "no file isolation (user namespaces refused: " + Reason(probe.unshare) + "; no landlock)";
  }
  std::string why;
  // Two questions: the child's result tells whether the kernel takes a filter, and the dry run
  // whether the library takes the rules. The dry run loads nothing, so the asking process stays
  // unfiltered.
  const std::string seccomp = probe.seccomp != 0     ? "no seccomp (" + Reason(probe.seccomp) + ")"
                              : !Seccomp(false, why) ? why
                                                     : "seccomp";
  const std::string rlimits = kUnderAddressSanitizer
                                  ? "rlimits (CPU, file size, open files, no core; no address-space limit under "
                                    "AddressSanitizer)"
                                  : "rlimits (CPU, address space, file size, open files, no core)";
  return files + ", " + seccomp + ", " + rlimits;
}
