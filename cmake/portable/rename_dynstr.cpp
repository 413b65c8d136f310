// Renames libraries inside ELF files, in place: every occurrence of OLD in
// the dynamic string table (.dynstr) becomes NEW, of the same length. So a
// library's soname, the NEEDED entries that ask for it and the version
// needs that name it all change together. 32- and 64-bit.
//   rename_dynstr FILE OLD NEW [OLD NEW...]
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

template <class Ehdr, class Shdr>
static bool dynstr_bounds(const std::vector<char> &image, size_t &begin, size_t &end)
{
  Ehdr header;
  memcpy(&header, image.data(), sizeof header);
  for (unsigned i = 0; i < header.e_shnum; i++) {
    Shdr section;
    memcpy(&section, image.data() + header.e_shoff + i * header.e_shentsize, sizeof section);
    if (section.sh_type != SHT_DYNAMIC)
      continue;
    Shdr strings;
    memcpy(&strings, image.data() + header.e_shoff + section.sh_link * header.e_shentsize, sizeof strings);
    begin = strings.sh_offset;
    end = strings.sh_offset + strings.sh_size;
    return end <= image.size();
  }
  return false;
}

int main(int argc, char **argv)
{
  if (argc < 4 || argc % 2 != 0) {
    fprintf(stderr, "usage: rename_dynstr FILE OLD NEW [OLD NEW...]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (image.size() < EI_NIDENT || memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
    fprintf(stderr, "%s: not an ELF file\n", argv[1]);
    return 1;
  }
  size_t begin = 0, end = 0;
  bool found = image[EI_CLASS] == ELFCLASS64 ? dynstr_bounds<Elf64_Ehdr, Elf64_Shdr>(image, begin, end)
                                             : dynstr_bounds<Elf32_Ehdr, Elf32_Shdr>(image, begin, end);
  if (!found) {
    fprintf(stderr, "%s: no dynamic section\n", argv[1]);
    return 1;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string from(argv[i]), to(argv[i + 1]);
    if (from.size() != to.size()) {
      fprintf(stderr, "%s and %s differ in length\n", argv[i], argv[i + 1]);
      return 2;
    }
    // Whole strings and string tails (the linker shares a tail between names).
    std::string table(image.data() + begin, end - begin);
    for (size_t at = table.find(from + '\0'); at != std::string::npos; at = table.find(from + '\0', at + 1))
      memcpy(image.data() + begin + at, to.data(), to.size());
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
