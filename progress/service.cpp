#include "progress/service.h"

volatile sig_atomic_t service_pending = 1;

void raise_service_event(service_event) { service_pending = 1; }
void check_timers() {}
void periodic_service(uint64_t) { service_pending = 0; }
void report_start() {}
void report_stop(const char *, uint64_t) {}
