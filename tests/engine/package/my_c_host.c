/* A host in C, built against the installed package's C interface: it reads
 * a parameter file with the installed plug-in, makes one user of it in live
 * mode, then prints three values of each parameter, one per line as
 * "name: value", as my_host does.
 *   my_c_host PARAMETER_FILE */
#include <stdio.h>

#include <zelvar/hosting.h>

int main(int argc, char** argv) {
  zelvar_file* file;
  zelvar_user* user;
  int index;
  int call;
  if (argc != 2) {
    fprintf(stderr, "usage: my_c_host PARAMETER_FILE\n");
    return 2;
  }
  file = zelvar_file_open(argv[1], NULL);
  if (file == NULL) {
    fprintf(stderr, "my_c_host: %s\n", zelvar_last_error());
    return 2;
  }
  user = zelvar_user_new(file, 1);
  zelvar_file_close(file);
  if (user == NULL) {
    fprintf(stderr, "my_c_host: %s\n", zelvar_last_error());
    return 1;
  }
  for (index = 0; index < (int)zelvar_user_count(user); ++index) {
    for (call = 0; call < 3; ++call) {
      const char* text;
      size_t length;
      const int status = zelvar_user_get(user, index, &text, &length);
      if (status < 0) {
        printf("%s: (failed: %s)\n", zelvar_user_name(user, index), zelvar_last_error());
      } else {
        printf("%s: %.*s\n", zelvar_user_name(user, index), (int)length, status == 1 ? text : "(null)");
      }
    }
  }
  zelvar_user_close(user);
  return 0;
}
