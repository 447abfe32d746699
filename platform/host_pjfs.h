// Host-only failure injection in the file-system server stand-in.
#pragma once

namespace platform {

// The next call of PJFS_Server_Configure fails (as with a configuration the
// server cannot apply).
void failNextPjfsConfigure();

} // namespace platform
