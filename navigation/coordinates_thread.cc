/*
 * Gives the position estimator, which never returns, the signature pthread_create expects.
 */
#include "navigation/coordinates_thread.h"

#include "navigation/coordinates.h"

void* coordinates_thread(void*) {
  coordinates_guess();
}
