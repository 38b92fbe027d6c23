// Built into the tests, tools and benches of the build tree: their programs do not sit beside the reader
// program, so they name the one the build made before main runs.
#include "AlembicInternal.h"

namespace {
[[maybe_unused]] const bool s_readerOfBuild = (abc::detail::setHdf5ReaderProgram(TRELVIX_HDF5_READER), true);
} // namespace
