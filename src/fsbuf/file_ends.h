// The file calls of the Fsbuf's code, each passed to the operations in force (platform::files())
// and watched on the way: for a few recently used handles the module keeps where the file pointer
// stands and how long the file is, as the calls themselves say. A seek tells the pointer, a read
// or write moves it, a write past the end or a cut at the pointer sets the length, a size query
// tells the length. Whatever a call leaves unclear (a failed write, a cut or a write with the
// pointer unknown) is forgotten, never guessed.
//
// The length kept is exact while this process alone changes the file and does it through these
// calls. A stream that others may append to (a shared database) asks the system every time; so
// does StpFsbufSize. Once a handle has been appended to as shared, the length kept for it is not
// trusted again until the system has been asked outside sharing: the other users may have
// appended after the last ask, while this process made no call at all. Binding a record to a
// handle (StpFsbufInit) forgets what was kept for it, since a host may have changed the file on
// its own before binding it; so do StpFsbufEmpty and a change of mode M.
//
// The host runs the library's calls one at a time; the table is not guarded against two threads.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace stasis::fsbuf {

std::int64_t seekIn(platform::FileHandle h, std::int64_t offset, platform::SeekFrom from);
std::int32_t readFrom(platform::FileHandle h, void *buffer, std::uint32_t count);
std::int32_t writeTo(platform::FileHandle h, const void *buffer, std::uint32_t count);
// Asks the system (never the table) and keeps what it says: the size, or -1.
std::int64_t askSize(platform::FileHandle h);
bool cutAtPointer(platform::FileHandle h);

// The length kept for `h`, or -1 when the module does not know it or does not trust it (the file
// was shared since the length was learned).
std::int64_t knownSize(platform::FileHandle h);
// Other processes may append to `h`: the length kept is not trusted until trustSize().
void noteShared(platform::FileHandle h);
// The length just asked of the system is this process's own again: knownSize() answers it.
void trustSize(platform::FileHandle h);
// Forgets the length kept for `h`.
void forgetSize(platform::FileHandle h);
// Forgets the length kept for every handle.
void forgetAllSizes();
// Forgets everything kept for `h`.
void forgetFile(platform::FileHandle h);

// A read at `position` of `h` found no byte there (the file ends before it, or the read failed):
// the empty buffer left at that position says nothing about where the stream ends. Kept until
// the record is positioned again (StpFsbufSetPos) or a read brings bytes.
void noteReadFoundNothing(platform::FileHandle h, std::uint32_t position);
bool readFoundNothingAt(platform::FileHandle h, std::uint32_t position);
void forgetReadFoundNothing(platform::FileHandle h);

}  // namespace stasis::fsbuf
