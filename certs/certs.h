// Certificate services: encodings, certificate queries, filters and key-container certificates.
#pragma once
#include "certs/encodings.h"
#include "certs/cert_query.h"
#include "certs/cert_filter.h"
#include "certs/unregistered_cert.h"
