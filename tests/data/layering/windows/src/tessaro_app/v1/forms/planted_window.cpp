// A window that reaches the repository: the check of the windows' includes
// refuses both forms and lets the session's header pass.
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"
#include <tessaro_app/v1/tessaro_objects_repo.h>
#include "tessaro_app/v1/forms/tessaro_listitem.h"
