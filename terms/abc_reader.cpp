#include "terms/abc_reader.h"

#include "app/messages.h"

void read_abc_file(const char *) { error("Reading ABC files is not built yet."); }
const char *read_line(FILE *) { return nullptr; }
