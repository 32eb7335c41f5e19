# The source files of each library, listed by hand so that a new file is a
# deliberate change of the build. Shared by the main build and the fuzzing
# build; VOLTWING_ROOT is the source tree.
set(VW_SERVICES_SOURCES
  ${VOLTWING_ROOT}/services/arithmetic.cpp
  ${VOLTWING_ROOT}/services/data_reader.cpp
  ${VOLTWING_ROOT}/services/display.cpp
  ${VOLTWING_ROOT}/services/graphics.cpp
  ${VOLTWING_ROOT}/services/keyboard.cpp
  ${VOLTWING_ROOT}/services/keypoll.cpp
  ${VOLTWING_ROOT}/services/platform_access.cpp
  ${VOLTWING_ROOT}/services/random.cpp
  ${VOLTWING_ROOT}/services/runtime.cpp
  ${VOLTWING_ROOT}/services/timer.cpp
  ${VOLTWING_ROOT}/services/tone.cpp)
set(VW_LOGIC_SOURCES
  ${VOLTWING_ROOT}/logic/bolt.cpp
  ${VOLTWING_ROOT}/logic/captions.cpp
  ${VOLTWING_ROOT}/logic/cycle.cpp
  ${VOLTWING_ROOT}/logic/entry.cpp
  ${VOLTWING_ROOT}/logic/splash.cpp
  ${VOLTWING_ROOT}/logic/ticks.cpp)
set(VW_MEDIA_SOURCES
  ${VOLTWING_ROOT}/platform/media/gif_writer.cpp
  ${VOLTWING_ROOT}/platform/media/output_file.cpp
  ${VOLTWING_ROOT}/platform/media/png_writer.cpp
  ${VOLTWING_ROOT}/platform/media/wav_writer.cpp)
# The speaker renderer alone: the saver takes it without the file writers'
# libraries.
set(VW_SPEAKER_SOURCES
  ${VOLTWING_ROOT}/platform/media/speaker_renderer.cpp)
set(VW_CLOCK_SOURCES
  ${VOLTWING_ROOT}/platform/clock/time_of_day.cpp)
set(VW_KEYS_SOURCES
  ${VOLTWING_ROOT}/platform/keys/key_names.cpp
  ${VOLTWING_ROOT}/platform/keys/pc_keyboard.cpp)
set(VW_SIM_SOURCES
  ${VOLTWING_ROOT}/platform/sim/options.cpp
  ${VOLTWING_ROOT}/platform/sim/sim_platform.cpp)
set(VW_TERMINAL_SOURCES
  ${VOLTWING_ROOT}/platform/terminal/term_input.cpp
  ${VOLTWING_ROOT}/platform/terminal/term_output.cpp
  ${VOLTWING_ROOT}/platform/terminal/term_renderer.cpp
  ${VOLTWING_ROOT}/platform/terminal/terminal_backend.cpp)
set(VW_PICTURE_SOURCES
  ${VOLTWING_ROOT}/platform/picture/layout.cpp)
set(VW_CORE_SOURCES
  ${VOLTWING_ROOT}/platform/core/audio_module.cpp
  ${VOLTWING_ROOT}/platform/core/process.cpp
  ${VOLTWING_ROOT}/platform/core/real_platform.cpp
  ${VOLTWING_ROOT}/platform/core/timer_handover.cpp)
set(VW_WINDOW_SOURCES
  ${VOLTWING_ROOT}/platform/window/wayland_backend.cpp)
set(VW_X11_SOURCES
  ${VOLTWING_ROOT}/platform/x11/x11_backend.cpp)
set(VW_AUDIO_SOURCES
  ${VOLTWING_ROOT}/platform/audio/audio_module.cpp
  ${VOLTWING_ROOT}/platform/audio/sdl_audio_device.cpp)
