// A window that reaches the repository: the check of the windows' includes
// refuses both forms, however the path is spelt, and lets the session's
// header and the windows' own pass, however theirs is spelt.
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"
#include <tessaro_app/v1/tessaro_objects_repo.h>
#include "tessaro_app/v1/forms/tessaro_listitem.h"
#include "tessaro_app/v1//tessaro_objects_repo.h"
#include "tessaro_app/v1/./tessaro_task_run.h"
#include <tessaro_app/v1/forms/../tessaro_objects_convert.h>
#include "../tessaro_objects_task_pictures.h"
#include "tessaro_app//v1/./forms/../conversion_editor.h"
#include "tessaro_app/v1/forms/./pellora_hints.h"
