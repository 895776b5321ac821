/*
 * Defines the transport base's virtual destructor out of line, anchoring its vtable here.
 */
#include "http/HTTPRequestInternal.h"

HTTPRequestInternal::~HTTPRequestInternal() = default;
