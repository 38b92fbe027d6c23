/* Numbers shared by the Vulkan host code and its compute shaders. This file holds only #define lines:
   the build copies them into a GLSL include that every shader is compiled with, so both sides read
   the same values. Keep it that way (no C++ in here). */
#ifndef TRELVIX_VULKAN_SHARED_H
#define TRELVIX_VULKAN_SHARED_H

/* Invocations of one work group (x). */
#define TRELVIX_VK_LOCAL_SIZE 256
/* Unwrap and rewrap: invocations sharing one triangle's pixels; a group takes
   TRELVIX_VK_LOCAL_SIZE / TRELVIX_VK_TRIANGLE_LANES triangles. */
#define TRELVIX_VK_TRIANGLE_LANES 32
#define TRELVIX_VK_TRIANGLES_PER_GROUP (TRELVIX_VK_LOCAL_SIZE / TRELVIX_VK_TRIANGLE_LANES)
/* Unwrap and rewrap: a lane takes at most TRELVIX_VK_SLICE_PIXELS pixels of a triangle's box, one a
   turn of its loop; larger boxes are shared by more work groups along z (pixelSlices, which the host
   works out from the largest box). Lavapipe ends an invocation's loops after 65535 turns in all, which
   no lane then comes near. */
#define TRELVIX_VK_SLICE_PIXELS 8192
/* Depth buffer start value: the bit pattern of the float 1e10, already a depth key. */
#define TRELVIX_VK_DEPTH_CLEAR 0x501502F9
/* Rewrap: start value of the words that order fragments of equal depth (the largest key). */
#define TRELVIX_VK_TIE_CLEAR 0x7FFFFFFF
/* Fragments at this depth or farther never write. */
#define TRELVIX_VK_DEPTH_FAR 1.0e10
/* Bound of the host's distance and screen-coordinate culls. */
#define TRELVIX_VK_FAR_BOUND 1.0e12
/* The CPU pass's point-times-matrix divides by w only when |w| exceeds this; the programs follow
   its rule, to find the same view and device points. */
#define TRELVIX_VK_DIVIDE_GUARD 1.0e-7
/* Unwrap and rewrap: a pixel centre within this many pixels outside a triangle counts as covered (the
   CPU pass's rule, so both cover the same pixels). */
#define TRELVIX_VK_COVER_REACH 0.01
/* Its square, as the CPU pass rounds it; a triangle with an inverse height over TRELVIX_VK_COVER_THIN (a
   height under twice the reach) is covered by its edges alone. */
#define TRELVIX_VK_COVER_REACH_SQ 9.999999747378752e-05
#define TRELVIX_VK_COVER_THIN 50.0
/* Unwrap and rewrap: a triangle of less twice-area, in square pixels, draws nothing (the CPU pass's cut). */
#define TRELVIX_VK_COVER_MIN_AREA 1.0e-4
/* An edge end this near the origin anchors the edge's offset (the CPU pass's). */
#define TRELVIX_VK_COVER_NEAR 4096.0
/* Wireframe: a line with an end more than TRELVIX_VK_LINE_REACH pixels outside the frame is clipped
   to the frame widened by TRELVIX_VK_LINE_MARGIN pixels before it is stepped; nearer lines are
   stepped whole, pixel for pixel as the CPU pass steps them. */
#define TRELVIX_VK_LINE_REACH 8192.0
#define TRELVIX_VK_LINE_MARGIN 4.0

/* Record sizes in bytes: vertex, triangle, UV bounds, the uniform record and the shaders' part of it. */
#define TRELVIX_VK_VERTEX_BYTES 36
#define TRELVIX_VK_TRIANGLE_BYTES 16
#define TRELVIX_VK_UVBOUNDS_BYTES 16
#define TRELVIX_VK_UNIFORM_BYTES 248
#define TRELVIX_VK_UNIFORM_SHADER_BYTES 240

#endif
