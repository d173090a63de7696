// The verifier child's walls: what it puts up around itself once it has
// read its recording and before it replays it, with no root needed. In
// order, where the machine allows: namespaces of its own (user, mount,
// network) with a small tmpfs as its root, holding nothing but a copy of
// the title picture; or, where user namespaces are refused, Landlock
// (writes and reads only in its scratch folder and the picture); then a
// seccomp filter that refuses the network, new processes and programs,
// and every call that reaches other processes or the kernel's state.
#pragma once

#include <cstdint>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QX_ADDRESS_SANITIZER
#define QX_ADDRESS_SANITIZER 0
#endif
// Under AddressSanitizer a child's address space is not limited: the
// sanitizer reserves terabytes of it.
inline constexpr bool kUnderAddressSanitizer = QX_ADDRESS_SANITIZER != 0;

// What stands around a child that has shut itself in.
struct ShutInResult {
  bool namespaces = false;  // user, mount and network namespaces, chrooted
  bool tmpfs = false;       // its root a tmpfs of its own (else the scratch folder itself)
  bool landlock = false;    // the fallback: Landlock confines its files to the scratch folder
  bool seccomp = false;     // the system-call filter is loaded
  std::string picture;      // where the replay now finds the title picture
  std::string scratch;      // where it makes its own directory (TMPDIR is set to it)
  std::string missing;      // why a layer is not there, "; " between them
};

// Shuts the calling process in around `scratch` (an empty folder of its
// own) and the title picture at `picture`, which it copies in. Must be
// called single-threaded. A layer the machine does not offer is left out
// and said in `result.missing`; false, with the one line in `error`, only
// when one was half put up and the process is fit for nothing.
bool ShutIn(const std::string& scratch, const std::string& picture, ShutInResult& result, std::string& error);

// The tmpfs's size for a picture of `pictureBytes` and the largest file
// the child may write (its RLIMIT_FSIZE): room for the picture twice (the
// replay copies it), the best-score file and their writers' temporaries.
std::int64_t ScratchBytes(std::int64_t pictureBytes, std::int64_t fileBytes);

// Which layers this machine gives a child, found by trying them in a
// forked process: "namespaces (user, mount, network) with a tmpfs root,
// seccomp, rlimits", or the fallback and what is missing, "no file
// isolation" when neither layer for the files is there.
std::string ProbeSandbox();
