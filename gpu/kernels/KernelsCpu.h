// The shared kernel bodies built as plain C++ (namespace gpukernels_cpu), with launchers that run a
// kernel work-item by work-item on the calling thread: tests run the very bodies the devices run.
#pragma once

#include "compat_cpu.h"

namespace gpukernels_cpu {
#include "CoverRule.h"
#include "ProjectionKernels.h"

// Runs kernel() for every work-item of a launch of `global` items in groups of `local` (global a
// multiple of local, as the hosts launch it), repeated over `tiles` groups in the second dimension.
template <class Kernel>
void launch1D(int global, int local, Kernel&& kernel, int tiles = 1)
{
    WorkItem& item = currentWorkItem();
    for (int k = 0; k < tiles; ++k)
        for (int g = 0; g * local < global; ++g)
            for (int l = 0; l < local; ++l) {
                item.groupId[0] = g;
                item.localId[0] = l;
                item.localSize[0] = local;
                item.globalId[0] = g * local + l;
                item.numGroups[0] = global / local;
                item.globalId[1] = item.groupId[1] = k;
                item.localId[1] = 0;
                item.localSize[1] = 1;
                item.numGroups[1] = tiles;
                kernel();
            }
}

// Runs kernel() for every work-item of a two-dimensional launch (gx x gy items, lx x ly groups).
template <class Kernel>
void launch2D(int gx, int gy, int lx, int ly, Kernel&& kernel)
{
    WorkItem& item = currentWorkItem();
    for (int y = 0; y < gy; ++y)
        for (int x = 0; x < gx; ++x) {
            item.globalId[0] = x;
            item.globalId[1] = y;
            item.localId[0] = x % lx;
            item.localId[1] = y % ly;
            item.groupId[0] = x / lx;
            item.groupId[1] = y / ly;
            item.localSize[0] = lx;
            item.localSize[1] = ly;
            item.numGroups[0] = gx / lx;
            item.numGroups[1] = gy / ly;
            kernel();
        }
}

}  // namespace gpukernels_cpu
