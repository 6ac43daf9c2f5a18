// stasis::Library: loads the shipped library when the process has not yet, binds it to a
// reference host of its own and installs the standard size classes. Nothing here aborts: a
// library that cannot be loaded or bound is a Status, which every Store made with it answers.
#include "api_lock.h"
#include "refhost/heap.h"
#include "refhost/imports.h"
#include "refhost/file_convention.h"
#include "store_impl.h"
#include "store_internals.h"

namespace stasis {

static_assert(Library::kDefaultHeapBytes == refhost::HostHeap::kDefaultCapacity,
              "the API's default heap is the reference host's");

namespace {

// Whether a Library is alive in this process (under the API's lock).
bool libraryAlive = false;

}  // namespace

Library::Library(std::size_t heapBytes) : impl_(std::make_unique<Impl>()) {
    auto api = lockApi();
    // The binding, the size classes and the reference host's current host are the process's: a
    // second Library would bind over the first and break every store open through it.
    if (libraryAlive) {
        impl_->status = Status::error(Status::Code::inUse,
                                      "a Library is alive in this process already: use that one (one per process)");
        return;
    }
    libraryAlive = true;
    impl_->theOne = true;
    try {
        impl_->host.emplace(heapBytes);
    } catch (const std::bad_alloc &) {
        impl_->status = Status::error(Status::Code::outOfMemory,
                                      "no address range below 4 GiB is free for the host heap");
        return;
    }
    if (const std::string error = loadShippedLibrary(); !error.empty()) {
        impl_->status = Status::error(Status::Code::noLibrary, error);
        return;
    }
    // The library finds the host's InitUPrimIF in the process's global scope. When it finds none,
    // or another copy of the reference host's (a program that links the reference host a second
    // time), it never calls this host back, and no value could be stored.
    impl_->host->bind();
    if (!impl_->host->calledBack()) {
        impl_->host->unbind();
        impl_->status = Status::error(Status::Code::noLibrary,
                                      "the library " + refhost::loadedLibraryFile() +
                                          " did not bind to this process's reference host (InitUPrimIF)");
        return;
    }
    impl_->bound = true;
    refhost::installStandardSizeClasses();
}

Library::~Library() {
    auto api = lockApi();
    if (impl_->bound) impl_->host->unbind();
    impl_->host.reset();
    if (impl_->theOne) libraryAlive = false;
}

const Status &Library::status() const { return impl_->status; }

std::string Library::libraryFile() const { return refhost::loadedLibraryFile(); }

refhost::RefHost &Internals::host(Library &library) { return *library.impl_->host; }

refhost::Database &Internals::database(Store &store) { return *store.impl_->database; }

}  // namespace stasis
