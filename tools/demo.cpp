// A short session of the reference host against the shared library, printing each step. It is
// what the README's main command runs, and a compact example of embedding the library.

#include <cstdio>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "refhost/ref_host.h"
#include "refhost/table_builder.h"
#include "stasis32v45.h"

using namespace refhost;

// Descriptor 0 means "no file" to the library: a database never gets a descriptor below 3.
static int openDatabaseFile(const std::string &path, int flags) {
    // The mode 0644 only takes effect when O_CREAT is in the flags, as it is for the write-side
    // open below.
    const int fd = open(path.c_str(), flags, 0644);
    // A failed open (negative) passes straight through, and any descriptor of 3 or more is already
    // usable.
    if (fd < 0 || fd >= 3) return fd;
    // F_DUPFD returns the lowest free descriptor that is at least 3, so a descriptor of 0, 1 or 2
    // is copied above that range. The low one is closed so only the copy stays open, and a failed
    // copy returns -1.
    const int moved = fcntl(fd, F_DUPFD, 3);
    close(fd);
    return moved;
}

// Runs the session top to bottom: bind, size classes, table and primitives, a database round trip,
// then unbind.
int main() {
    RefHost host;
    std::printf("host heap ready; nil=%#x true=%#x false=%#x\n", host.nil(), host.trueObject(),
                host.falseObject());

    std::printf("StasisVmOpen: the library finds InitUPrimIF in this process -> %d\n",
                StasisVmOpen(hostModuleHandle()));
    std::printf("\"vo\": bind again through the control entry -> %d\n",
                StpStasisMisc("vo", 0, 0, hostModuleHandle(), 0));

    installStandardSizeClasses();
    std::printf("\"pi\": standard size classes installed\n");
    // The sample sizes include the edges 0 and 0xFFFFFFFF, with 1u << 20 being 1048576 bytes.
    for (std::uint32_t bytes : {0u, 1u, 4u, 5u, 100u, 4096u, 1u << 20, 0xFFFFFFFFu})
        std::printf("  StasisInt2Ruff(%u) = class %u\n", bytes, StasisInt2Ruff(bytes));

    std::printf("\"gz\": table header bytes = %d\n", StpStasisMisc("gz", 0, 0, 0, 0));
    std::printf("\"rz\": status record bytes = %d\n", StpStasisMisc("rz", 0, 0, 0, 0));

    HostWord status = host.statusRecord();
    TableBuilder table(host, 64, 24, {status, host.fsbufObject(4096), host.fzbufObject(1024)});
    table.setCounts(200, 70);
    std::printf("table built: P=64, 20-byte blocks, 200 positive and 70 negative entries, "
                "%u page numbers in the directory\n", table.directoryPages());

    HostWord receiver = host.receiver(status, table.stoc());
    HostWord context = host.contextObject();
    auto *record = recordOf<StasisStatusRecord>(status);

    // The code is preset to -5 so that the printout shows whether primitive 100 wrote to the
    // status record.
    record->code = -5;
    HostWord answer = StpPrim1Glue(receiver, context, 0, 0, 0, 0, tagged(100));
    std::printf("primitive 100: answer %s, code left at %d\n",
                answer == host.nil() ? "nil" : "not nil", record->code);

    answer = StpPrim1Glue(receiver, context, 0, 0, 0, 0, tagged(300));
    std::printf("primitive 300: answer %s, code %d\n",
                answer == receiver ? "the receiver" : "something else", record->code);

    // A store and load cycle on a reference database file.
    const char *tmp = std::getenv("TMPDIR");
    // Falls back to /tmp when TMPDIR is not set.
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/stasis_demo.db";
    const int writeFd = openDatabaseFile(path, O_RDWR | O_CREAT | O_TRUNC);
    {
        Database db(host, static_cast<std::uint32_t>(writeFd));
        db.create();
        db.reserve(3);
        const HostWord values[] = {tagged(42), host.trueObject(), tagged(-100000)};
        // The entries are numbered from 1, so entry fi takes values[fi - 1].
        for (std::int32_t fi = 1; fi <= 3; ++fi) db.store(fi, values[fi - 1]);
        std::printf("stored 42, true and -100000 in entries 1..3; commit -> %d\n", db.commit());
    }
    // The writing Database was destroyed at the closing brace above, before the file is opened a
    // second time for loading.
    const int readFd = openDatabaseFile(path, O_RDWR);
    {
        Database loaded(host, static_cast<std::uint32_t>(readFd));
        std::printf("loaded from %s: %d stob records\n", path.c_str(), loaded.load());
        for (std::int32_t fi = 1; fi <= 3; ++fi) {
            const HostWord v = loaded.value(fi);
            // true is recognised by identity with the host's object, and every other value is
            // printed as an untagged integer.
            if (v == host.trueObject())
                std::printf("  entry %d = true\n", fi);
            else
                std::printf("  entry %d = %d\n", fi, untagged(v));
        }
    }
    // Both descriptors stay open until the database objects are gone, and the temporary file is
    // then removed.
    close(writeFd);
    close(readFd);
    unlink(path.c_str());

    // "vc" is issued after the last library call.
    std::printf("\"vc\": unbind -> %d\n", StpStasisMisc("vc", 0, 0, 0, 0));
    std::printf("session done\n");
    return 0;
}
