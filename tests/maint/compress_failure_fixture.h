// A source table for the compress to refuse or fail on: entry 1 committed, entry 2 holding a
// nested table with one committed stob. Shared by the cases that go through the shipped binary
// (compress_failure_test.cpp) and those that need the library's objects
// (compress_failure_objects_test.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress_fixture.h"

namespace stasis::test {

class CompressFailure : public CompressTest {
protected:
    // Entry 1 committed, entry 2 holding a nested table with one committed stob.
    refhost::TableBuilder makeSavedTable(std::uint16_t stride) {
        refhost::TableBuilder table = makeSaveTable(stride);
        storeValue(table, 1, 0x11);
        nested_ = std::make_unique<refhost::TableBuilder>(table.nested(8, stride));
        nested_->setCounts(1, 0);
        storeValue(*nested_, 1, 0x21);
        EXPECT_NE(table.put(2, nested_->tableObject(), context), context);
        writeImage(table, 2, *nested_);
        EXPECT_EQ(save(table, 3), 0);
        return table;
    }
    // An Fsbuf on a handle of its own, opened on the source's file: another number, the same file.
    HostWord fsbufOnASecondHandleOfTheSource() {
        secondHandles_.push_back(std::make_unique<OpenFile>(path));
        const HostWord fsbuf = host.fsbufObject(4096);
        StpFsbufInit(refhost::recordOf<StasisFsbuf>(fsbuf), secondHandles_.back()->handle());
        return fsbuf;
    }
    std::unique_ptr<refhost::TableBuilder> nested_;
    std::vector<std::unique_ptr<OpenFile>> secondHandles_;
};

}  // namespace stasis::test
