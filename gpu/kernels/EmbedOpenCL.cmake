# Joins the OpenCL compat header and the shared kernel bodies into one C++ string constant.
# cmake -DOUT=<file.cpp> -DPARTS=<a;b;...> -P EmbedOpenCL.cmake
set(_text "")
foreach(part ${PARTS})
  file(READ ${part} _content)
  get_filename_component(_name ${part} NAME)
  string(APPEND _text "#line 1 \"${_name}\"\n${_content}\n")
endforeach()
if(_text MATCHES "\\)TRELVIX_CL\"")
  message(FATAL_ERROR "kernel text holds the raw-string delimiter")
endif()
file(WRITE ${OUT}.tmp
  "// Generated at build time from gpu/kernels: the OpenCL program text. Do not edit.\n"
  "#include \"OpenCLKernelText.h\"\n\n"
  "const char kOpenCLKernelText[] = R\"TRELVIX_CL(${_text})TRELVIX_CL\";\n"
  "const std::size_t kOpenCLKernelTextLength = sizeof(kOpenCLKernelText) - 1;\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
