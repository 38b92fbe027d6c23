// trelvix_hdf5_reader FILE: reads one HDF5 Alembic archive for the plug-in, which starts it beside
// itself in the bundle with a socket on descriptor 3, and answers its requests there (Hdf5Wire.h).
// libhdf5 may crash on a damaged file; here that ends this program, not the host.
#include <sys/prctl.h>
#include <unistd.h>

#include <malloc.h>

#include <csignal>

#include "Hdf5ReaderSession.h"
#include "Hdf5Wire.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // Gone with the host, even when the host ends while libhdf5 is stuck.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The samples of one load are read into buffers of much the same sizes one after the other:
    // kept in the heap rather than mapped afresh each time, their pages are faulted in once.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    abc::detail::Hdf5ReaderSession session(abc::detail::wire::kReaderFd);
    if (session.open(argv[1]))
        while (session.serveOne()) {
        }
    // The host hung up: nothing is left to close that it could need.
    ::_exit(0);
}
