/* N-API entry points the room client library is linked against. The library is a Node.js
   add-on as well as a C library; we only call its C functions, which never reach these. They
   exist so that the loader, which binds every symbol when the library is opened, finds them.
   Each answers napi_generic_failure (9) should it ever be called. */

int napi_add_env_cleanup_hook(void);
/* C symbols carry no parameter types, so the loader matches each stub by name alone and the empty
   parameter list need not agree with the real N-API signature. The spelling must stay exact and
   the functions must keep external linkage: a static one could not be found. */
int napi_add_env_cleanup_hook(void) { return 9; }
/* The declaration ahead of each definition puts a prototype in scope, which keeps checks such as
   -Wmissing-prototypes quiet for functions that no header declares. */
int napi_call_function(void);
int napi_call_function(void) { return 9; }
int napi_call_threadsafe_function(void);
int napi_call_threadsafe_function(void) { return 9; }
int napi_coerce_to_string(void);
int napi_coerce_to_string(void) { return 9; }
/* N-API hands its results back through pointer arguments. A stub writes to none of them, so the
   returned status is the only sign that nothing was created. */
int napi_create_arraybuffer(void);
int napi_create_arraybuffer(void) { return 9; }
int napi_create_bigint_words(void);
int napi_create_bigint_words(void) { return 9; }
int napi_create_error(void);
int napi_create_error(void) { return 9; }
int napi_create_external_arraybuffer(void);
int napi_create_external_arraybuffer(void) { return 9; }
int napi_create_function(void);
int napi_create_function(void) { return 9; }
/* Plain int takes the place of the napi_status enum, so no Node.js header is needed to build
   these. */
int napi_create_object(void);
int napi_create_object(void) { return 9; }
int napi_create_promise(void);
int napi_create_promise(void) { return 9; }
int napi_create_reference(void);
int napi_create_reference(void) { return 9; }
int napi_create_string_utf8(void);
int napi_create_string_utf8(void) { return 9; }
/* Creation fails like the rest, so there is never a handle for the call, release and unref stubs
   to work on. */
int napi_create_threadsafe_function(void);
int napi_create_threadsafe_function(void) { return 9; }
int napi_create_typedarray(void);
int napi_create_typedarray(void) { return 9; }
int napi_define_class(void);
int napi_define_class(void) { return 9; }
int napi_delete_reference(void);
int napi_delete_reference(void) { return 9; }
int napi_fatal_exception(void);
int napi_fatal_exception(void) { return 9; }
int napi_get_and_clear_last_exception(void);
int napi_get_and_clear_last_exception(void) { return 9; }
int napi_get_cb_info(void);
int napi_get_cb_info(void) { return 9; }
int napi_get_global(void);
int napi_get_global(void) { return 9; }
int napi_get_named_property(void);
int napi_get_named_property(void) { return 9; }
int napi_get_prototype(void);
int napi_get_prototype(void) { return 9; }
int napi_get_reference_value(void);
int napi_get_reference_value(void) { return 9; }
int napi_get_typedarray_info(void);
int napi_get_typedarray_info(void) { return 9; }
int napi_get_undefined(void);
int napi_get_undefined(void) { return 9; }
int napi_get_value_bigint_words(void);
int napi_get_value_bigint_words(void) { return 9; }
int napi_get_value_bool(void);
int napi_get_value_bool(void) { return 9; }
int napi_get_value_string_utf8(void);
int napi_get_value_string_utf8(void) { return 9; }
int napi_get_value_uint32(void);
int napi_get_value_uint32(void) { return 9; }
int napi_is_error(void);
int napi_is_error(void) { return 9; }
/* The real function gives its yes or no through a bool pointer; the 9 here is a status and must
   not be read as "yes". */
int napi_is_exception_pending(void);
int napi_is_exception_pending(void) { return 9; }
int napi_reference_unref(void);
int napi_reference_unref(void) { return 9; }
int napi_reject_deferred(void);
int napi_reject_deferred(void) { return 9; }
int napi_release_threadsafe_function(void);
int napi_release_threadsafe_function(void) { return 9; }
/* Nothing to undo: the matching add stub registers no hook. */
int napi_remove_env_cleanup_hook(void);
int napi_remove_env_cleanup_hook(void) { return 9; }
int napi_resolve_deferred(void);
int napi_resolve_deferred(void) { return 9; }
int napi_set_named_property(void);
int napi_set_named_property(void) { return 9; }
int napi_strict_equals(void);
int napi_strict_equals(void) { return 9; }
/* No JavaScript exception becomes pending here, the caller only gets the status. */
int napi_throw(void);
int napi_throw(void) { return 9; }
int napi_throw_error(void);
int napi_throw_error(void) { return 9; }
int napi_typeof(void);
int napi_typeof(void) { return 9; }
int napi_unref_threadsafe_function(void);
int napi_unref_threadsafe_function(void) { return 9; }
int napi_unwrap(void);
int napi_unwrap(void) { return 9; }
/* The finalizer passed in is neither kept nor run, so the native object stays the caller's to
   free. */
int napi_wrap(void);
int napi_wrap(void) { return 9; }
