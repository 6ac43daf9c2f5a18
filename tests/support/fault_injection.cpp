/*
 * Wraps the platform file operations in force so that each call is counted per kind, checked
 * against the rules a test has set, and then either failed without reaching the wrapped operations
 * or forwarded to them, with reads and writes capped at the smallest byte limit the rules give.
 * Every call is recorded with the result the caller got. Construction installs wrappingOps and
 * keeps the table that was in force; destruction puts that table back. The static wrappers find
 * their injector through `active`, so only one injector can live at a time.
 */
#include "fault_injection.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <type_traits>

namespace stasis::test {

using platform::FileHandle;
using platform::FileOps;
using platform::files;
using platform::SeekFrom;
using platform::setFiles;

namespace {

// Enumerators run 0 to 7 in declaration order, which is how counts_ is indexed.
std::size_t indexOf(FileCall kind) { return static_cast<std::size_t>(kind); }

}  // namespace

const char *fileCallName(FileCall kind) {
    switch (kind) {
        case FileCall::seek: return "seek";
        case FileCall::read: return "read";
        case FileCall::write: return "write";
        case FileCall::size: return "size";
        case FileCall::setEndOfFile: return "setEndOfFile";
        case FileCall::flush: return "flush";
        case FileCall::lock: return "lock";
        case FileCall::unlock: return "unlock";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to FileCall.
    return "?";
}

std::ostream &operator<<(std::ostream &out, const RecordedCall &call) {
    return out << fileCallName(call.kind) << "(handle " << call.handle << ", offset "
               << call.offset << ", count " << call.count << ") -> " << call.result;
}

FaultInjector *FaultInjector::active = nullptr;

const FileOps FaultInjector::wrappingOps{seek,         read,  write, size,     setEndOfFile,
                                         flush,        lock,  unlock, lastError};

// previous_ refers to the table in force before setFiles replaces it, and every wrapper forwards
// to it.
FaultInjector::FaultInjector() : previous_(files()) {
    // The wrappers reach their injector through one static pointer, so injectors cannot nest.
    if (active != nullptr) std::abort();
    active = this;
    setFiles(&wrappingOps);
}

FaultInjector::~FaultInjector() {
    // The old table goes back before `active` is cleared, so no wrapper can run while `active` is
    // null.
    setFiles(&previous_);
    active = nullptr;
}

void FaultInjector::failCall(FileCall kind, std::uint64_t nth, std::uint32_t errorCode) {
    rules_.push_back({kind, nth, false, Action::fail, errorCode});
}

void FaultInjector::failCallsFrom(FileCall kind, std::uint64_t nth, std::uint32_t errorCode) {
    rules_.push_back({kind, nth, true, Action::fail, errorCode});
}

void FaultInjector::shortenTransfer(FileCall kind, std::uint64_t nth, std::uint32_t maxBytes) {
    rules_.push_back({kind, nth, false, Action::shorten, maxBytes});
}

std::vector<RecordedCall> FaultInjector::calls() const {
    return calls_;
}

std::uint64_t FaultInjector::callCount(FileCall kind) const {
    return counts_[indexOf(kind)];
}

void FaultInjector::clearRecord() {
    calls_.clear();
}

// The count rises even when the call is then failed. Every rule is checked: a later matching fail
// rule overrides an earlier one's code, and shorten rules keep the smallest limit. Example: after
// failCallsFrom(write, 2, E), write number 3 fails because andLater is set and 3 > 2; with shorten
// rules of 10 and 4 on read 1, that read's limit is 4.
FaultInjector::Decision FaultInjector::decide(FileCall kind) {
    const std::uint64_t number = ++counts_[indexOf(kind)];
    Decision decision;
    for (const Rule &rule : rules_) {
        const bool applies =
            rule.kind == kind && (number == rule.nth || (rule.andLater && number > rule.nth));
        if (!applies) continue;
        if (rule.action == Action::fail) {
            decision.fail = true;
            decision.errorCode = rule.value;
            lastFailureInjected_ = true;
            injectedError_ = rule.value;
        } else {
            decision.byteLimit = std::min(decision.byteLimit, rule.value);
        }
    }
    return decision;
}

void FaultInjector::record(const RecordedCall &call) {
    calls_.push_back(call);
}

// A forwarded call failed by itself, so lastError must give the wrapped operations' code, not an
// injected one left from earlier.
void FaultInjector::noteForwardedFailure() {
    lastFailureInjected_ = false;
}

namespace {

template <typename Result>
constexpr Result failureResult() {
    // Boolean operations fail with false, integer ones with -1, so a forwarded read returning -1
    // also counts as a failure.
    if constexpr (std::is_same_v<Result, bool>) {
        return false;
    } else {
        return -1;
    }
}

template <typename Result>
bool isFailure(Result result) {
    return result == failureResult<Result>();
}

}  // namespace

// The shape every wrapper shares: count the call, fail it or forward it (with the byte limit the
// rules set), and record what the caller gets.
template <typename Forward>
auto FaultInjector::intercept(RecordedCall call, Forward forward) {
    using Result = decltype(forward(std::uint32_t{}));
    const Decision decision = decide(call.kind);
    // Holds the failure value, so a failed call returns it without forwarding.
    Result result = failureResult<Result>();
    if (!decision.fail) {
        result = forward(decision.byteLimit);
        if (isFailure(result)) noteForwardedFailure();
    }
    // A bool result is stored as 1 or 0.
    call.result = static_cast<std::int64_t>(result);
    record(call);
    return result;
}

std::int64_t FaultInjector::seek(FileHandle h, std::int64_t offset, SeekFrom from) {
    return active->intercept({FileCall::seek, h, offset}, [&](std::uint32_t) {
        return active->previous_.seek(h, offset, from);
    });
}

std::int32_t FaultInjector::read(FileHandle h, void *buffer, std::uint32_t count) {
    // The recorded count is the one the caller asked for, not the limited count actually passed
    // on.
    return active->intercept({FileCall::read, h, 0, count}, [&](std::uint32_t limit) {
        return active->previous_.read(h, buffer, std::min(count, limit));
    });
}

std::int32_t FaultInjector::write(FileHandle h, const void *buffer, std::uint32_t count) {
    return active->intercept({FileCall::write, h, 0, count}, [&](std::uint32_t limit) {
        return active->previous_.write(h, buffer, std::min(count, limit));
    });
}

std::int64_t FaultInjector::size(FileHandle h) {
    return active->intercept({FileCall::size, h},
                             [&](std::uint32_t) { return active->previous_.size(h); });
}

bool FaultInjector::setEndOfFile(FileHandle h) {
    return active->intercept({FileCall::setEndOfFile, h},
                             [&](std::uint32_t) { return active->previous_.setEndOfFile(h); });
}

bool FaultInjector::flush(FileHandle h) {
    return active->intercept({FileCall::flush, h},
                             [&](std::uint32_t) { return active->previous_.flush(h); });
}

bool FaultInjector::lock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    return active->intercept({FileCall::lock, h, static_cast<std::int64_t>(offset), length}, [&](std::uint32_t) {
        return active->previous_.lock(h, offset, length);
    });
}

bool FaultInjector::unlock(FileHandle h, std::uint64_t offset, std::uint32_t length) {
    return active->intercept({FileCall::unlock, h, static_cast<std::int64_t>(offset), length}, [&](std::uint32_t) {
        return active->previous_.unlock(h, offset, length);
    });
}

// Stays on the injected code until a forwarded call fails; a later successful call does not clear
// it.
std::uint32_t FaultInjector::lastError() {
    if (active->lastFailureInjected_) return active->injectedError_;
    return active->previous_.lastError();
}

// Leaves `active` untouched; a live injector's destructor still reinstalls the table it saved.
void resetPlatformTestState() {
    setFiles(nullptr);
    platform::failAllocationsFrom(0);
    platform::setDebugSink(nullptr, nullptr);
}

}  // namespace stasis::test
