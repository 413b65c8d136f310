#include "terms/abc_reader.h"

#include <cinttypes>
#include <initializer_list>

#include "base/files.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "terms/term_list.h"

[[noreturn]] static void line_error(const char *reason, const char *path)
{
  error("Line %d: %s in input file `%s'.", line_number, reason, path);
}

void check_c(int32_t c, const char *path)
{
  if (c != 1 && c != -1)
    line_error("|c| != 1 in n*b^n+c", path);
}

uint64_t header_position;

void pmin_from_header(uint64_t p, const char *path)
{
  header_position = p;
  if (pmin == 0)
    current_range.p0 = p;
  else if (pmin != p)
    warning("--pmin=%" PRIu64 " from command line overrides pmin=%" PRIu64 " from `%s'", pmin, p, path);
}

// Data-line fields, read as "%u" and "%d" read them: leading white space,
// an optional sign, decimal digits, and the rest of the line left for the
// next field. Written out because a sieve file holds tens of millions of
// lines and sscanf dominated the reading: 10^7 lines "n c" take 2.1 s with
// sscanf and 0.45 s so (bench/read_terms_bench, AMD EPYC).
// An unsigned field with a minus sign or beyond 32 bits is no field at all:
// sscanf would wrap it silently into some other exponent or base.
namespace {

bool is_digit(char ch)
{
  return ch >= '0' && ch <= '9';
}

bool scan_unsigned(const char *&text, uint32_t &value)
{
  const char *p = text;
  while (is_white(*p))
    p++;
  if (*p == '+')
    p++;
  if (!is_digit(*p))
    return false;
  uint64_t v = 0;
  do {
    v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    if (v > UINT32_MAX)
      return false;
  } while (is_digit(*p));
  value = static_cast<uint32_t>(v);
  text = p;
  return true;
}

// A value beyond 32 bits saturates: it is no valid c either way.
bool scan_signed(const char *&text, int32_t &value)
{
  const char *p = text;
  while (is_white(*p))
    p++;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-')
    p++;
  if (!is_digit(*p))
    return false;
  int64_t v = 0;
  do {
    if (v <= INT32_MAX)
      v = v * 10 + (*p - '0');
    p++;
  } while (is_digit(*p));
  if (negative)
    v = -v;
  value = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  text = p;
  return true;
}

// A term has n >= 2 on every line of every form: the factor lines of the
// known-factors file and of the read-back name no other terms, and the
// program must read back every file it wrote.
void check_n(uint32_t n, const char *path)
{
  if (n < 2)
    line_error("n too small in n*b^n+c", path);
}

// Form 1, "$a*$b^$a$c": every line names its own base and sign. Without
// --base the first line fixes the base and any other one is an error; with
// it, lines of other bases are passed over.
void read_explicit_terms(FILE *file, const char *path)
{
  const char *line = read_line(file);
  if (line == nullptr)
    return;
  uint32_t n, b;
  int32_t c;
  if (!scan_unsigned(line, n) || !scan_unsigned(line, b) || !scan_signed(line, c))
    line_error("Malformed line", path);
  check_n(n, path);
  if (b < 2)
    line_error("b too small in n*b^n+c", path);
  if (base_option == 0)
    base = b;
  check_c(c, path);
  if (b == base)
    add_term(n, c);

  while ((line = read_line(file)) != nullptr) {
    if (!scan_unsigned(line, n) || !scan_unsigned(line, b) || !scan_signed(line, c))
      line_error("Malformed line", path);
    check_n(n, path);
    if (b == base) {
      check_c(c, path);
      add_term(n, c);
    } else if (base_option == 0) {
      line_error("mismatched b in n*b^n+c", path);
    }
  }
}

// Form 2, "$a*B^$a+1" or "-1": one exponent a line.
void read_exponents(FILE *file, int32_t c, const char *path)
{
  const char *line;
  while ((line = read_line(file)) != nullptr) {
    uint32_t n;
    if (!scan_unsigned(line, n))
      line_error("Malformed line", path);
    check_n(n, path);
    add_term(n, c);
  }
}

// Form 3, "$a*B^$a$b": an exponent and a sign a line.
void read_signed_exponents(FILE *file, const char *path)
{
  const char *line;
  while ((line = read_line(file)) != nullptr) {
    uint32_t n;
    int32_t c;
    if (!scan_unsigned(line, n) || !scan_signed(line, c))
      line_error("Malformed line", path);
    check_n(n, path);
    check_c(c, path);
    add_term(n, c);
  }
}

// The fixed base of forms 2 and 3. False when --base names another one:
// then the file holds none of the wanted terms.
bool take_header_base(unsigned header_base, const char *path)
{
  if (header_base < 2)
    line_error("b too small in n*b^n+c", path);
  if (base_option != 0 && header_base != base_option)
    return false;
  base = header_base;
  return true;
}

// The digits that sscanf's %u, %d and %llu took from the header, read again
// with a bound: sscanf wraps a number beyond its type silently, and a base
// of 4294967299 or -4294967293 would become 3, a c of +4294967297 would
// become +1. A minus sign is no part of an unsigned field.
bool header_number_fits(const char *text, bool is_signed, uint64_t limit)
{
  while (is_white(*text))
    text++;
  if (*text == '+' || (is_signed && *text == '-'))
    text++;
  if (!is_digit(*text))
    return false;
  uint64_t v = 0;
  for (; is_digit(*text); text++) {
    uint64_t digit = static_cast<uint64_t>(*text - '0');
    if (v > (limit - digit) / 10)
      return false;
    v = v * 10 + digit;
  }
  return true;
}

struct header_field {
  int at;   // offset of the number in the header (%n); -1: none
  bool is_signed;
  uint64_t limit;
};

// `got`: the conversions of the scan. The position is the fifth; its offset
// is set even when no digits follow.
void check_header_fields(const char *header, int got, std::initializer_list<header_field> fields,
                         header_field position, const char *path)
{
  if (got == 5 && !header_number_fits(header + position.at, position.is_signed, position.limit))
    line_error("Malformed line", path);
  for (const header_field &f : fields)
    if (f.at >= 0 && !header_number_fits(header + f.at, f.is_signed, f.limit))
      line_error("Malformed line", path);
}

// Scans the header in the three forms, in order, and reads the data lines
// of the form that matches.
void read_terms(FILE *file, const char *header, const char *path)
{
  char l1, l2, l3, l4;
  unsigned header_base;
  int header_c;
  unsigned long long position;
  header_field base_field{-1, false, UINT32_MAX}, c_field{-1, true, INT32_MAX};
  header_field position_field{-1, false, UINT64_MAX};

  int got = sscanf(header, "ABC $%c*$%c^$%c$%c //%*[^0-9]%n%llu", &l1, &l2, &l3, &l4, &position_field.at,
                   &position);
  if (got == 4 || got == 5) {
    check_header_fields(header, got, {}, position_field, path);
    if (got == 5)
      pmin_from_header(position, path);
    if (l1 != 'a' || l2 != 'b' || l3 != 'a' || l4 != 'c')
      line_error("Wrong ABC format", path);
    read_explicit_terms(file, path);
    return;
  }
  if (got != 1)
    line_error("Invalid ABC header", path);

  got = sscanf(header, "ABC $%c*%n%u^$%c%n%d //%*[^0-9]%n%llu", &l1, &base_field.at, &header_base, &l2,
               &c_field.at, &header_c, &position_field.at, &position);
  if (got == 4 || got == 5) {
    check_header_fields(header, got, {base_field, c_field}, position_field, path);
    if (got == 5)
      pmin_from_header(position, path);
    if (l1 != 'a' || l2 != 'a')
      line_error("Wrong ABC format", path);
    if (!take_header_base(header_base, path))
      return;
    check_c(header_c, path);
    read_exponents(file, header_c, path);
    return;
  }
  if (got != 3)
    line_error("Invalid ABC header", path);

  got = sscanf(header, "ABC $%c*%n%u^$%c%*[+$]%c //%*[^0-9]%n%llu", &l1, &base_field.at, &header_base, &l2, &l3,
               &position_field.at, &position);
  if (got != 4 && got != 5)
    line_error("Invalid ABC header", path);
  check_header_fields(header, got, {base_field}, position_field, path);
  if (got == 5)
    pmin_from_header(position, path);
  if (l1 != 'a' || l2 != 'a' || l3 != 'b')
    line_error("Wrong ABC format", path);
  if (take_header_base(header_base, path))
    read_signed_exponents(file, path);
}

}   // namespace

void read_abc_file(const char *path)
{
  if (base_option != 0)
    base = base_option;
  FILE *file = open_or_report(path, "r", error);

  const char *header = read_line(file);
  if (header == nullptr)
    line_error(ferror(file) ? "Read error" : "Missing ABC header", path);
  read_terms(file, header, path);

  if (ferror(file))
    line_error("Read error", path);
  fclose(file);

  uint32_t total = term_count[0] + term_count[1];
  const char *signs = term_count[0] == 0 ? "+1" : term_count[1] == 0 ? "-1" : "+/-1";
  print_line(1, "Read %u term%s n*%u^n%s from ABC file `%s'.", total, total == 1 ? "" : "s", base, signs,
             path);
}
