// Binding the library to the host, and the store check, as the binding block and the store-check
// forwarder inside the library see them (DllEntryPoint, which needs no internals, is in
// dll_entry_test.cpp).

#include <gtest/gtest.h>

#include "host/binding.h"
#include "entry/module_reset.h"
#include "refhost/ref_host.h"

namespace {

using namespace stasis::host;

// Each test starts and ends by resetting the module state, so no binding carries over between
// tests. Store checks are recorded so a test can count the calls that reach the host.
class Binding : public ::testing::Test {
protected:
    Binding() {
        resetModuleState();
        host.recordStoreChecks(true);
    }
    ~Binding() override { resetModuleState(); }
    refhost::RefHost host;
};

// A zero module handle makes StasisVmOpen answer 0 and leaves the nil object and the store-check
// pointer in the binding block at zero.
TEST_F(Binding, OpenWithHandleZeroChangesNothing) {
    EXPECT_EQ(StasisVmOpen(0), 0);
    EXPECT_EQ(binding().nilObj, 0u);
    EXPECT_EQ(binding().storeCheck, 0u);
}

TEST_F(Binding, OpenFillsTheBlockFromTheHostAndKeepsTheForwarder) {
    // The hook is cleared first, so the later check shows that opening sets it to StoreCheckGlue.
    binding().storeCheckHook = 0;
    EXPECT_EQ(StasisVmOpen(refhost::hostModuleHandle()), 1);
    EXPECT_EQ(nilObj(), host.nil());
    EXPECT_EQ(trueObj(), host.trueObject());
    EXPECT_EQ(falseObj(), host.falseObject());
    EXPECT_EQ(wellKnown(), host.wellKnown());
    EXPECT_EQ(binding().storeCheckHook, reinterpret_cast<std::uintptr_t>(&StoreCheckGlue));
    EXPECT_NE(binding().storeCheck, 0u);
}

TEST_F(Binding, ControlCommandsBindAndUnbind) {
    // "vo" binds with the module handle passed as the fourth argument. "vc" unbinds, which clears
    // the store-check pointer but leaves the special objects in place.
    EXPECT_EQ(StpStasisMisc("vo", 0, 0, refhost::hostModuleHandle(), 0), 0);
    EXPECT_EQ(nilObj(), host.nil());
    EXPECT_EQ(StpStasisMisc("vc", 0, 0, 0, 0), 0);
    EXPECT_EQ(binding().storeCheck, 0u);
    EXPECT_EQ(nilObj(), host.nil()) << "unbinding keeps the special objects";
}

TEST_F(Binding, StoreChecksReachTheHostOnlyWhileBound) {
    HostWord page = host.array(4);
    HostWord value = host.byteObject(8);

    runStoreCheck(page, value);  // before binding: nothing happens, nothing crashes
    EXPECT_TRUE(host.storeChecks().empty());

    host.bind();
    runStoreCheck(page, value);
    ASSERT_EQ(host.storeChecks().size(), 1u);
    EXPECT_EQ(host.storeChecks()[0], (refhost::StoreCheckCall{page, value}));

    // After closing, the hook still points at the forwarder, yet the call no longer reaches the
    // host, so the count stays at one.
    StasisVmClose();
    runStoreCheck(page, value);
    EXPECT_EQ(host.storeChecks().size(), 1u);
    EXPECT_EQ(binding().storeCheckHook, reinterpret_cast<std::uintptr_t>(&StoreCheckGlue));
}

#if defined(__i386__)

// Calls StoreCheckGlue with known values in every general register and saves what the registers
// hold afterwards: eax, ebx, ecx, edx, esi, edi, ebp, then the flags.
extern "C" void probeStoreCheckGlue(std::uint32_t *after, HostWord object, HostWord value);
// The probe saves ebp, ebx, esi and edi, pushes after, value and object so the glue receives
// object then value, loads a known pattern into each register, sets the direction flag and calls
// the glue. Afterwards it pushes the flags and parks eax in the object slot to free eax for the
// output pointer. It then stores eax, ebx through ebp, and the flags into after[0..7], clears the
// direction flag and unwinds its stack.
asm(".text\n"
    ".globl probeStoreCheckGlue\n"
    "probeStoreCheckGlue:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 20(%esp), %eax\n"          // after
    "    pushl %eax\n"
    "    pushl 32(%esp)\n"                // value
    "    pushl 32(%esp)\n"                // object
    "    movl $0x11111111, %eax\n"
    "    movl $0x22222222, %ebx\n"
    "    movl $0x33333333, %ecx\n"
    "    movl $0x44444444, %edx\n"
    "    movl $0x55555555, %esi\n"
    "    movl $0x66666666, %edi\n"
    "    movl $0x77777777, %ebp\n"
    "    std\n"
    "    call StoreCheckGlue\n"
    "    pushfl\n"                       // flags, object, value, after
    "    movl %eax, 4(%esp)\n"           // eax over the object argument
    "    movl 12(%esp), %eax\n"          // after
    "    movl %ebx, 4(%eax)\n"
    "    movl %ecx, 8(%eax)\n"
    "    movl %edx, 12(%eax)\n"
    "    movl %esi, 16(%eax)\n"
    "    movl %edi, 20(%eax)\n"
    "    movl %ebp, 24(%eax)\n"
    "    movl 4(%esp), %ecx\n"
    "    movl %ecx, 0(%eax)\n"
    "    popl %ecx\n"
    "    movl %ecx, 28(%eax)\n"
    "    cld\n"
    "    addl $12, %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

TEST_F(Binding, StoreCheckGluePreservesEveryRegisterAndPassesBothArguments) {
    host.bind();
    HostWord page = host.array(4);
    HostWord value = host.byteObject(8);
    std::uint32_t after[8] = {};
    probeStoreCheckGlue(after, page, value);

    const std::uint32_t expected[7] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                       0x55555555, 0x66666666, 0x77777777};
    // after[0..6] hold eax, ebx, ecx, edx, esi, edi and ebp in that order, so each must still
    // carry the pattern loaded before the call.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(after[i], expected[i]) << "register " << i;
    // Bit 0x400 of the saved flags is the x86 direction flag, which the probe set with std before
    // the call.
    EXPECT_NE(after[7] & 0x400u, 0u) << "the direction flag survives";
    ASSERT_EQ(host.storeChecks().size(), 1u);
    EXPECT_EQ(host.storeChecks()[0], (refhost::StoreCheckCall{page, value}));
}

#endif

}  // namespace
