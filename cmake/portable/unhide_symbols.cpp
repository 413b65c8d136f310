// Makes the hidden global symbols that an ELF relocatable object defines
// visible (STV_DEFAULT), in place: gcc's libgcc_eh.a hides its unwinder,
// which a shared libgcc_s.so.1 built from it must export. 32- and 64-bit.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

template <class Ehdr, class Shdr, class Sym>
static int unhide(std::vector<char> &image)
{
  Ehdr header;
  memcpy(&header, image.data(), sizeof header);
  int changed = 0;
  for (unsigned i = 0; i < header.e_shnum; i++) {
    Shdr section;
    memcpy(&section, image.data() + header.e_shoff + i * header.e_shentsize, sizeof section);
    if (section.sh_type != SHT_SYMTAB)
      continue;
    for (size_t at = section.sh_offset; at + sizeof(Sym) <= section.sh_offset + section.sh_size;
         at += section.sh_entsize) {
      Sym symbol;
      memcpy(&symbol, image.data() + at, sizeof symbol);
      int binding = symbol.st_info >> 4;
      bool global = binding == STB_GLOBAL || binding == STB_WEAK;
      if (global && symbol.st_shndx != SHN_UNDEF && (symbol.st_other & 3) == STV_HIDDEN) {
        symbol.st_other &= ~3;
        memcpy(image.data() + at, &symbol, sizeof symbol);
        changed++;
      }
    }
  }
  return changed;
}

int main(int argc, char **argv)
{
  for (int i = 1; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (image.size() < EI_NIDENT || memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
      fprintf(stderr, "%s: not an ELF file\n", argv[i]);
      return 1;
    }
    if (image[EI_CLASS] == ELFCLASS64)
      unhide<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
    else
      unhide<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
    std::ofstream out(argv[i], std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out) {
      fprintf(stderr, "%s: cannot write\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
