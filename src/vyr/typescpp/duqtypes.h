// The whole typed-value family.
#pragma once

#include "vyr/typescpp/duqarray.h"
#include "vyr/typescpp/duqcontainer.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqlog.h"
#include "vyr/typescpp/duqprint.h"
#include "vyr/typescpp/duqscalar.h"
#include "vyr/typescpp/duqstmt.h"
#include "vyr/typescpp/duqstruct.h"
#include "vyr/typescpp/duqtype.h"
