// Processes and loaded modules, from /proc and the dynamic loader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zuv::platform {

// Every process id listed in /proc, ascending.
std::vector<int32_t> list_process_ids();

struct TProcessFacts {
  std::string short_name;  // the kernel's name of the process (/proc/<pid>/comm, at most 15 bytes)
  char state = 0;          // 'R', 'S', 'Z', ... from /proc/<pid>/status
  int32_t tgid = 0;        // the process a thread id belongs to
  int32_t parent_pid = 0;  // the parent process (0 for the first process)
  uid_t real_uid = 0;
};
// The facts of /proc/<pid>/status; false when the process is gone.
bool process_facts(int32_t pid, TProcessFacts& facts);
// The executable of a process (/proc/<pid>/exe); empty when it cannot be read
// (another user's process, a kernel thread, a process that ended).
std::string process_executable(int32_t pid);

// This process's open descriptors (/proc/self/fd), ascending; empty when
// they cannot be listed.
std::vector<int> own_descriptors();

// Whether a process this one may look into (one of its user's) holds the
// file of this device and inode open, also after its name was removed.
bool file_held_open(int64_t device, int64_t inode);

// This process's umask, from /proc/self/status so that it is never changed
// (umask(2) would change it for every thread); 022 when it cannot be read.
mode_t process_umask();

// The process that traces this one (TracerPid of /proc/self/status): 0 when
// none does, -1 when that cannot be told.
int32_t process_tracer();

// How many more descriptors this process may open now: its limit
// (RLIMIT_NOFILE, the soft one) less the descriptors it has open (counted in
// /proc/self/fd). 0 when not even the count can be made for want of a
// descriptor; -1 when it cannot be told otherwise.
int64_t descriptors_left();
// The limit of descriptors this process may have open (RLIMIT_NOFILE, the
// soft one); -1 when it cannot be read or sets none.
int64_t descriptor_limit();

// The running executable's full path (/proc/self/exe).
std::string own_executable_path();
// The file of the loaded object (executable or shared library) that holds
// `address`; empty when the loader knows none.
std::string module_path_of_address(const void* address);
// The file of a module opened with dlopen; the running executable for null.
std::string module_path_of_handle(void* handle);

}  // namespace zuv::platform
