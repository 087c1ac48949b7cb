/* The words a user-defined-function parameter is configured with: its
 * attribute keys and the texts of its update policies. The plug-in, hosts
 * and tools all take them from here, so that a key is spelled once.
 *
 * Keys are matched with letter case as written here (the plug-in compares
 * them case-sensitively), except "value", which a host may shorten: any
 * case-insensitive beginning of it, the empty key included, names it.
 * Policy texts are matched ignoring letter case. */
#ifndef ZELVAR_ATTRIBUTES_H_
#define ZELVAR_ATTRIBUTES_H_

/* The object's value; read-only through the attribute calls. */
#define ZELVAR_KEY_VALUE "value"
#define ZELVAR_KEY_PARAM_NAME "ParamName"
#define ZELVAR_KEY_TYPE "Type"
/* The update policy: one of the ZELVAR_POLICY_* texts; any other text, or
 * none, means EachOccurrence. Read when the object is created. */
#define ZELVAR_KEY_GENERATE_NEW_VAL "GenerateNewVal"
#define ZELVAR_KEY_ORIGINAL_VALUE "OriginalValue"
#define ZELVAR_KEY_FUNCTION_NAME "FunctionName"
/* The library the function is bound from: a file, or a name looked up in
 * the folder that ZELVAR_KEY_NET_DIR gives. */
#define ZELVAR_KEY_NT_LIBRARY_NAME "NTLibraryName"
#define ZELVAR_KEY_SO_LIBRARY_NAME "SOLibraryName"
#define ZELVAR_KEY_KT_LIBRARY_NAME "KTLibraryName"
#define ZELVAR_KEY_AX_LIBRARY_NAME "AXLibraryName"

/* Section keys the plug-in reads but does not list as attributes. */
#define ZELVAR_KEY_NET_DIR "net_dir"
#define ZELVAR_KEY_SCOPE "Scope"

/* What GetUserDefinedFunctionAttribKeyList returns: the attribute keys,
 * joined by commas, in this order. */
#define ZELVAR_ATTRIB_KEY_LIST                                                                               \
  ZELVAR_KEY_VALUE "," ZELVAR_KEY_PARAM_NAME "," ZELVAR_KEY_TYPE "," ZELVAR_KEY_GENERATE_NEW_VAL             \
                   "," ZELVAR_KEY_ORIGINAL_VALUE "," ZELVAR_KEY_FUNCTION_NAME "," ZELVAR_KEY_NT_LIBRARY_NAME \
                   "," ZELVAR_KEY_SO_LIBRARY_NAME "," ZELVAR_KEY_KT_LIBRARY_NAME "," ZELVAR_KEY_AX_LIBRARY_NAME

/* The update policies, as GenerateNewVal names them. */
#define ZELVAR_POLICY_EACH_OCCURRENCE "EachOccurrence" /* the default */
#define ZELVAR_POLICY_EACH_ITERATION "EachIteration"
#define ZELVAR_POLICY_ONCE "Once"

/* Every update policy, the one list that the plug-in, hosts and their
 * messages read: X(enumerator, value, text) once per policy, in the order
 * of their values, the default first. `enumerator` and `value` are the
 * GenerateNewValMode constant (zelvar/host.h) and its number, `text` the
 * ZELVAR_POLICY_* text. Usable from C: define X, expand, undefine X. A new
 * policy goes at the end, with the next value. */
#define ZELVAR_POLICIES(X)                            \
  X(EachOccurrence, 0, ZELVAR_POLICY_EACH_OCCURRENCE) \
  X(EachIteration, 1, ZELVAR_POLICY_EACH_ITERATION)   \
  X(Once, 2, ZELVAR_POLICY_ONCE)

#endif /* ZELVAR_ATTRIBUTES_H_ */
