#include "factors/known_factors.h"

#include "app/messages.h"

void remove_known_factors(const char *path)
{
  if (path != nullptr)
    error("Known factors are not built yet.");
}
