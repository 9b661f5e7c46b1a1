// The system calls behind BinaryFile, replaceable so that tests can make a
// read fail or be interrupted on demand, without a broken machine.
//
//   auto previous = ovix::file_syscalls::ReplaceRead(&InterruptedOnce);
//   ...
//   ovix::file_syscalls::ReplaceRead(previous);
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace ovix::file_syscalls {

using ReadFn = ssize_t (*)(int fd, void* buffer, std::size_t count);
using CloseFn = int (*)(int fd);

// Each replaces the call for every BinaryFile of the process and returns the
// one it replaced. The defaults are ::read and ::close.
ReadFn ReplaceRead(ReadFn fn);
CloseFn ReplaceClose(CloseFn fn);

}  // namespace ovix::file_syscalls
