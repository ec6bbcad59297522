// vrel-doc: writes the documents made from the shader reference.
//   vrel-doc shaders MODULE.mi OUT.md   the shader reference (docs/shaders.md)
#include <cstdio>
#include <fstream>
#include <string>

#include "vrelhost/reference.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "shaders") {
    std::fprintf(stderr, "usage: vrel-doc shaders DECLARATIONS.mi OUT.md\n");
    return 2;
  }
  vh::Declarations decls;
  vh::Reference ref;
  try {
    decls.parse_file(argv[2]);
    ref.parse_file(vh::reference_for(argv[2]));
  } catch (const vh::InputError& e) {
    std::fprintf(stderr, "vrel-doc: %s\n", e.what());
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << vh::reference_markdown(decls, ref, "Shader reference");
  if (!out.flush()) {
    std::fprintf(stderr, "vrel-doc: %s: cannot write\n", argv[3]);
    return 1;
  }
  return 0;
}
