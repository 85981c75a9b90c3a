#include "conversion_fixture.hpp"
