/*
 * Keeps one flag per request plus service_pending, the summary flag for a cheap poll. Raising a
 * request sets both; taking one clears only its own flag, so service_pending has to be lowered
 * separately.
 */
#include "base/service_requests.h"

volatile sig_atomic_t service_pending = 1;

// The first prime of the process always finds the start request raised.
static volatile sig_atomic_t service_events[service_event_count] = {1};
static_assert(start_event == 0, "the initializer raises the start request");

void raise_service_event(service_event event)
{
  // Set first, so that service_pending does not go up ahead of its request.
  service_events[event] = 1;
  service_pending = 1;
}

bool take_service_event(service_event event)
{
  bool raised = service_events[event] != 0;
  service_events[event] = 0;
  return raised;
}

bool service_event_raised(service_event event)
{
  return service_events[event] != 0;
}

void reset_service_events()
{
  for (volatile sig_atomic_t &raised : service_events)
    raised = 0;
  raise_service_event(start_event);
}
