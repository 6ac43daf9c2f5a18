// The library a test case drives, as it was at load. A suite is linked either with the shipped
// binary, loaded at run time as the host VM loads it (library_shipped.cpp), or with the library's
// objects for white-box access to its internals (library_objects.cpp); the cases are written the
// same way for both.
#pragma once

namespace stasis::test {

// A library in its state at load: the shipped binary unloaded and loaded again, or the linked
// objects' module state reset.
void freshLibrary();
// The end of a case: the shipped binary unloaded, or the module state reset.
void releaseLibrary();

}  // namespace stasis::test
