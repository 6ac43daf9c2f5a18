// Every exported entry called through its address with the argument bytes its exported name
// declares (NAME@N), as a host that found it by name calls it: the callee must remove exactly N
// bytes (stdcall), or none (the C convention), or the host's stack pointer drifts with each call.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>
#include <type_traits>
#include <vector>

#include "host_fixture.h"
#include "refhost/imports.h"
#include "refhost/table_builder.h"
#include "stack_drift.h"
#include "stasis32v45.h"
#include "stasis_export_list.h"

namespace {

// Harmless arguments for an entry, from the types its declaration in the public header gives:
// the records it works on made by the reference host as a host makes them (a memory-only Fsbuf,
// an Fzbuf, a status record, a table), any other address pointing at zeroed memory of its own
// (an empty block, an empty text), and every number 0 (no file, no count, no object).
class HarmlessArguments {
public:
    explicit HarmlessArguments(refhost::RefHost &host) : host_(host) {}

    template <typename A>
    std::uint32_t make() {
        if constexpr (std::is_same_v<A, StasisFsbuf *>) {
            auto *fsbuf = refhost::recordOf<StasisFsbuf>(host_.fsbufObject(256));
            StpFsbufInit(fsbuf, 0);
            return word(fsbuf);
        } else if constexpr (std::is_same_v<A, StasisFzbuf *>) {
            return host_.fzbufObject(64);
        } else if constexpr (std::is_same_v<A, StasisStatusRecord *>) {
            return host_.statusRecord();
        } else if constexpr (std::is_same_v<A, StasisStoc *>) {
            tables_.emplace_back(host_, 8, 16,
                                 refhost::TableParts{host_.statusRecord(STASIS_MODE_O), host_.fsbufObject(256),
                                                     host_.fzbufObject(64)});
            return tables_.back().stoc();
        } else if constexpr (std::is_pointer_v<A>) {
            scratch_.emplace_back(16384, 0u);
            return word(scratch_.back().data());
        } else {
            return 0;
        }
    }

private:
    static std::uint32_t word(const void *address) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
    }

    refhost::RefHost &host_;
    std::deque<refhost::TableBuilder> tables_;
    std::deque<std::vector<std::uint32_t>> scratch_;
};

// What the public header declares of an entry: its argument bytes, and harmless arguments.
struct Declared {
    std::uint32_t argumentBytes;
    std::vector<std::uint32_t> (*harmless)(HarmlessArguments &);
};

template <typename F>
struct Signature;
#if defined(__i386__)
template <typename R, typename... A>
struct Signature<R __attribute__((stdcall))(A...)> {
    static_assert(((sizeof(A) == 4) && ...), "every argument is one 32-bit stack word");
    static std::vector<std::uint32_t> harmless(HarmlessArguments &make) { return {make.template make<A>()...}; }
    static Declared declared() { return {static_cast<std::uint32_t>(4 * sizeof...(A)), &harmless}; }
};
#endif
template <typename R, typename... A>
struct Signature<R(A...)> {
    static std::vector<std::uint32_t> harmless(HarmlessArguments &make) { return {make.template make<A>()...}; }
    static Declared declared() {
        return {static_cast<std::uint32_t>(sizeof(void *) * sizeof...(A)), &harmless};
    }
};

const std::vector<Declared> &declarations() {
#define STASIS_DECLARED(name) Signature<decltype(::name)>::declared(),
    static const std::vector<Declared> all{STASIS_EACH_EXPORT(STASIS_DECLARED)};
#undef STASIS_DECLARED
    return all;
}

// Arguments declared as host values that the entry reads as a byte object, by position.
constexpr std::pair<std::string_view, std::size_t> kByteObjectArguments[] = {
    {"StpFl", 3},
    {"StpFsbufGetUniq", 1},
    {"StpFsbufPutObject", 1},
    {"StpFsbufGetObject", 1},
    {"StpFzbufPutHuge", 1},
};

class CallingConvention : public stasis::test::BoundHost {};

TEST_F(CallingConvention, TheExportListAndTheHeaderDeclareTheSameArgumentBytes) {
    const auto entries = refhost::importedEntries();
    ASSERT_EQ(declarations().size(), entries.size());
    if (!stasis::test::kCalleePopsArguments) GTEST_SKIP() << "one calling convention on this target";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].argumentBytes < 0) continue;  // C convention: no @N to compare
        EXPECT_EQ(declarations()[i].argumentBytes, static_cast<std::uint32_t>(entries[i].argumentBytes))
            << entries[i].name;
    }
}

TEST_F(CallingConvention, EveryEntryRemovesExactlyTheArgumentBytesItsNameDeclares) {
    if (!stasis::test::kCalleePopsArguments)
        GTEST_SKIP() << "only 32-bit x86 has a convention in which the callee removes the arguments";
    const auto entries = refhost::importedEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        HarmlessArguments make(host);
        std::vector<std::uint32_t> words = declarations()[i].harmless(make);
        // A host value that the entry reads as a byte object: an empty one (the type, HostWord,
        // does not tell a host object from a number).
        for (const auto &[name, index] : kByteObjectArguments)
            if (std::string_view(entries[i].name) == name) words.at(index) = host.byteObject(8);
        // The declared convention: N bytes for NAME@N, none for a C-convention entry.
        const std::uint32_t expected = entries[i].argumentBytes < 0 ? 0u : static_cast<std::uint32_t>(entries[i].argumentBytes);
        const std::uint32_t removed = stasis::test::bytesRemovedByCall(
            refhost::boundAddress(i), words.data(), static_cast<std::uint32_t>(words.size()));
        EXPECT_EQ(removed, expected) << entries[i].name << " removed " << removed << " bytes of "
                                     << words.size() * 4 << " pushed";
    }
}

}  // namespace
