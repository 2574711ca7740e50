// Certificate services: encodings, certificate queries, filters and key-container certificates.
#pragma once
#include "certs/encodings.h"
