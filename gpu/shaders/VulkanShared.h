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
/* Depth buffer start value: the bit pattern of the float 1e10, already a depth key. */
#define TRELVIX_VK_DEPTH_CLEAR 0x501502F9
/* Fragments at this depth or farther never write. */
#define TRELVIX_VK_DEPTH_FAR 1.0e10
/* Bound of the host's distance and screen-coordinate culls. */
#define TRELVIX_VK_FAR_BOUND 1.0e12
/* A |w| below this becomes +TRELVIX_VK_W_GUARD before a division. */
#define TRELVIX_VK_W_GUARD 1.0e-4
/* Unwrap and rewrap skip triangles with a screen edge longer than this (pixels). */
#define TRELVIX_VK_MAX_EDGE 8000.0
/* Rewrap: smallest |twice the area| in square pixels, and the coverage tolerance of a weight. */
#define TRELVIX_VK_REWRAP_MIN_AREA 0.001
#define TRELVIX_VK_REWRAP_COVER (-0.001)
/* Unwrap: smallest |twice the area| in square layout pixels. */
#define TRELVIX_VK_UNWRAP_MIN_AREA 0.001
/* Rewrap: a texel has content when its red, green or blue exceeds this. */
#define TRELVIX_VK_TEXEL_CONTENT 0.01
/* Wireframe: at most this many steps a line; endpoints beyond this magnitude skip the triangle, so
   the integer stepping cannot overflow. */
#define TRELVIX_VK_LINE_STEPS 10000
#define TRELVIX_VK_LINE_COORD_LIMIT 5.0e8

/* Record sizes in bytes: vertex, triangle, UV bounds, the uniform record and the shaders' part of it. */
#define TRELVIX_VK_VERTEX_BYTES 36
#define TRELVIX_VK_TRIANGLE_BYTES 16
#define TRELVIX_VK_UVBOUNDS_BYTES 16
#define TRELVIX_VK_UNIFORM_BYTES 248
#define TRELVIX_VK_UNIFORM_SHADER_BYTES 208

#endif
