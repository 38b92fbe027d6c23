# Assembles one compute shader's source for glslangValidator: the version line, the shared numbers of
# VulkanShared.h (its #define lines, also written alone as the generated GLSL include), the common
# declarations and the shader's own body.
# cmake -DHEADER=... -DINCLUDE_OUT=... -DCOMMON=... -DBODY=... -DOUT=... -P AssembleShader.cmake
file(STRINGS "${HEADER}" _defines REGEX "^#define TRELVIX_VK_")
list(JOIN _defines "\n" _defines)
set(_include "// Generated from VulkanShared.h: do not edit.\n${_defines}\n")
file(WRITE "${INCLUDE_OUT}.tmp" "${_include}")
file(COPY_FILE "${INCLUDE_OUT}.tmp" "${INCLUDE_OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${INCLUDE_OUT}.tmp")
file(READ "${COMMON}" _common)
file(READ "${BODY}" _body)
file(WRITE "${OUT}" "#version 450\n${_include}${_common}\n${_body}")
