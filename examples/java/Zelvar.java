// zelvar's parameter values in a JVM host (a JMeter sampler, a Gatling
// feeder, a test of your own) through the C interface, libzelvar-hosting.so.0,
// called with JNA.
//
//   javac -cp /usr/share/java/jna.jar -d classes Zelvar.java
//   java -cp classes:/usr/share/java/jna.jar Zelvar params.ini [ITERATIONS]
//
// opens the parameter file, makes one virtual user of it, and for each of
// ITERATIONS (default 3) reads every parameter and prints one line:
//
//   ITERATION NAME = VALUE
//   ITERATION NAME: no value
//   ITERATION NAME failed (message 0x70030020, error -13650): what zelvar-host says
//
// and a failed per-iteration update as "ITERATION NAME update failed (...)".
// Exits 2 when the file is refused, with zelvar-host's line for it.
//
// The library is found on the loader's path (installed under /usr), or in
// the folders of -Djna.library.path=FOLDER (a build tree, another prefix).
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.NativeLong;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.NativeLongByReference;
import com.sun.jna.ptr.PointerByReference;
import java.nio.charset.StandardCharsets;
import java.util.Map;

public final class Zelvar {
  /**
   * The functions of zelvar/hosting.h, whose contracts hold here as written
   * there. Handles are Pointers; size_t is a NativeLong (the same width on
   * Linux); texts the library hands out are UTF-8, as are the paths and
   * names given to it. zelvar_last_error and zelvar_last_failure belong to
   * the native thread: read them on the thread that made the failing call,
   * from a platform thread (a virtual thread may move to another carrier
   * between two calls). zelvar_user_get_many is left out: it needs
   * zelvar_value mapped as a Structure, and one call per value serves a
   * JVM host as well.
   */
  public interface Hosting extends Library {
    Hosting LIBRARY = Native.load(
        "libzelvar-hosting.so.0", Hosting.class, Map.of(Library.OPTION_STRING_ENCODING, StandardCharsets.UTF_8.name()));

    String zelvar_version();

    String zelvar_last_error();

    int zelvar_last_failure(IntByReference messageCode, IntByReference errorCode);

    Pointer zelvar_file_open(String path, String plugin);

    void zelvar_file_close(Pointer file);

    NativeLong zelvar_file_count(Pointer file);

    String zelvar_file_name(Pointer file, NativeLong index);

    String zelvar_file_plugin(Pointer file);

    Pointer zelvar_user_new(Pointer file, int live);

    Pointer zelvar_user_new_names(Pointer file, String[] names, NativeLong count, int live);

    void zelvar_user_close(Pointer user);

    NativeLong zelvar_user_count(Pointer user);

    String zelvar_user_name(Pointer user, int index);

    int zelvar_user_index(Pointer user, String name);

    int zelvar_user_get(Pointer user, int index, PointerByReference text, NativeLongByReference length);

    int zelvar_user_current(Pointer user, int index, PointerByReference text, NativeLongByReference length);

    int zelvar_user_next_iteration(Pointer user);

    NativeLong zelvar_user_failure_count(Pointer user);

    String zelvar_user_failure(
        Pointer user, NativeLong number, IntByReference index, IntByReference messageCode, IntByReference errorCode);
  }

  private static final Hosting ZELVAR = Hosting.LIBRARY;

  public static void main(String[] args) {
    if (args.length < 1 || args.length > 2 || (args.length == 2 && !args[1].matches("[1-9][0-9]{0,8}"))) {
      System.err.println("usage: Zelvar PARAMETER_FILE [ITERATIONS]");
      System.exit(2);
    }
    final int iterations = args.length == 2 ? Integer.parseInt(args[1]) : 3;
    // NULL: the plug-in installed beside the library.
    final Pointer file = ZELVAR.zelvar_file_open(args[0], null);
    if (file == null) {
      System.err.println("Zelvar: " + ZELVAR.zelvar_last_error());
      System.exit(2);
    }
    // Live mode, as zelvar-host run: EachIteration and Once values are made
    // with the user. The user holds what it needs of the file.
    final Pointer user = ZELVAR.zelvar_user_new(file, 1);
    ZELVAR.zelvar_file_close(file);
    if (user == null) {
      System.err.println("Zelvar: " + ZELVAR.zelvar_last_error());
      System.exit(1);
    }
    try {
      printUpdateFailures(user, 1);
      final int count = ZELVAR.zelvar_user_count(user).intValue();
      for (int iteration = 1; iteration <= iterations; ++iteration) {
        if (iteration > 1 && ZELVAR.zelvar_user_next_iteration(user) > 0) {
          printUpdateFailures(user, iteration);
        }
        for (int index = 0; index < count; ++index) {
          printValue(user, index, iteration);
        }
      }
    } finally {
      ZELVAR.zelvar_user_close(user);
    }
  }

  private static void printValue(Pointer user, int index, int iteration) {
    final String name = iteration + " " + ZELVAR.zelvar_user_name(user, index);
    final PointerByReference text = new PointerByReference();
    final NativeLongByReference length = new NativeLongByReference();
    final int status = ZELVAR.zelvar_user_get(user, index, text, length);
    if (status == 1) {
      // Copied at once: the text lasts until the next call on this
      // parameter; it may hold NUL bytes, so its length is what counts.
      final byte[] bytes = text.getValue().getByteArray(0, Math.toIntExact(length.getValue().longValue()));
      System.out.println(name + " = " + new String(bytes, StandardCharsets.UTF_8));
    } else if (status == 0) {
      System.out.println(name + ": no value");
    } else {
      final IntByReference message = new IntByReference();
      final IntByReference error = new IntByReference();
      final String what = ZELVAR.zelvar_last_error();
      if (ZELVAR.zelvar_last_failure(message, error) == 1) {
        System.out.println(name + " failed" + codes(message.getValue(), error.getValue()) + what);
      } else {
        System.out.println(name + " error: " + what);
      }
    }
  }

  // The failures of the user's creation or of its latest next iteration.
  private static void printUpdateFailures(Pointer user, int iteration) {
    final long failures = ZELVAR.zelvar_user_failure_count(user).longValue();
    for (long number = 0; number < failures; ++number) {
      final IntByReference index = new IntByReference();
      final IntByReference message = new IntByReference();
      final IntByReference error = new IntByReference();
      final String what = ZELVAR.zelvar_user_failure(user, new NativeLong(number), index, message, error);
      System.out.println(iteration + " " + ZELVAR.zelvar_user_name(user, index.getValue()) + " update failed"
          + codes(message.getValue(), error.getValue()) + what);
    }
  }

  private static String codes(int message, int error) {
    return " (message 0x" + Integer.toHexString(message) + ", error " + error + "): ";
  }
}
