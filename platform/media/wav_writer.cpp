#include "platform/media/wav_writer.hpp"

#include <sndfile.h>

#include <sys/types.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/media/output_file.hpp"

// libsndfile writes through our own I/O callbacks onto the temporary file's
// stream: that way a failed system call is caught with its errno, and the
// error reads "out.wav: No space left on device" rather than libsndfile's
// generic wording.

namespace vw {

namespace {

// The temporary file and the first failed system call's errno.
struct Sink {
  OutputFile file;
  int ioErrno = 0;

  void noteFailure() {
    if (ioErrno == 0) ioErrno = errno != 0 ? errno : EIO;
  }
};

Sink& sinkOf(void* user) { return *static_cast<Sink*>(user); }

sf_count_t ioLength(void* user) {
  Sink& sink = sinkOf(user);
  std::FILE* f = sink.file.stream();
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) {
    sink.noteFailure();
    return -1;
  }
  const off_t end = ftello(f);
  if (end < 0 || fseeko(f, here, SEEK_SET) != 0) {
    sink.noteFailure();
    return -1;
  }
  return end;
}

sf_count_t ioSeek(sf_count_t offset, int whence, void* user) {
  Sink& sink = sinkOf(user);
  if (fseeko(sink.file.stream(), static_cast<off_t>(offset), whence) != 0) {
    sink.noteFailure();
    return -1;
  }
  return ftello(sink.file.stream());
}

// The file is opened for writing only; a WAV being written is never read back.
sf_count_t ioRead(void*, sf_count_t, void*) { return 0; }

sf_count_t ioWrite(const void* data, sf_count_t count, void* user) {
  Sink& sink = sinkOf(user);
  errno = 0;
  const std::size_t done = std::fwrite(data, 1, static_cast<std::size_t>(count), sink.file.stream());
  if (done != static_cast<std::size_t>(count)) sink.noteFailure();
  return static_cast<sf_count_t>(done);
}

sf_count_t ioTell(void* user) { return ftello(sinkOf(user).file.stream()); }

SF_VIRTUAL_IO virtualIo = {ioLength, ioSeek, ioRead, ioWrite, ioTell};

// The most sample data a plain WAV can declare: its RIFF size counts the
// rest of the header (36 bytes here) and must fit 32 bits; some room is left
// for any chunk libsndfile adds.
constexpr std::uint64_t wavDataLimit = 0xFFFFFFFFull - 4096;

}  // namespace

bool WavWriter::needsRf64(std::uint64_t samples) { return samples > wavDataLimit / 2; }

struct WavWriter::Impl {
  Sink sink;
  SNDFILE* sound = nullptr;
  std::string error;
  bool plainWav = true;
  std::uint64_t samplesWritten = 0;

  // Records the error (the system's reason when there is one) and drops the
  // partial file at once, so a full disk gets its space back.
  void fail(const std::string& fallback) {
    error = sink.file.path() + ": " + (sink.ioErrno != 0 ? std::strerror(sink.ioErrno) : fallback);
    if (sound) sf_close(sound);
    sound = nullptr;
    sink.file.abandon();
  }
};

WavWriter::WavWriter() : impl_(new Impl) {}

WavWriter::~WavWriter() {
  if (impl_->sound) sf_close(impl_->sound);
  delete impl_;  // the OutputFile removes an unfinished file
}

bool WavWriter::open(const std::string& path, int sampleRate, std::uint64_t expectedSamples) {
  Impl& impl = *impl_;
  if (impl.sound) sf_close(impl.sound);
  impl.sound = nullptr;
  impl.error.clear();
  impl.sink.ioErrno = 0;
  impl.samplesWritten = 0;
  impl.plainWav = !needsRf64(expectedSamples);
  if (!impl.sink.file.open(path, /*seekable=*/true)) {
    impl.error = impl.sink.file.error();
    return false;
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = (impl.plainWav ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_PCM_16;
  impl.sound = sf_open_virtual(&virtualIo, SFM_WRITE, &info, &impl.sink);
  if (!impl.sound) {
    impl.fail(sf_strerror(nullptr));
    return false;
  }
  return true;
}

bool WavWriter::write(const std::int16_t* samples, std::size_t count) {
  Impl& impl = *impl_;
  if (!impl.sound) {
    if (impl.error.empty()) impl.error = "WavWriter: no file open";
    return false;
  }
  if (impl.plainWav && needsRf64(impl.samplesWritten + count)) {
    impl.fail("the sound passes 4 GiB, more than a WAV file can hold");
    return false;
  }
  impl.samplesWritten += count;
  const sf_count_t want = static_cast<sf_count_t>(count);
  if (sf_write_short(impl.sound, samples, want) != want || impl.sink.ioErrno != 0) {
    impl.fail(sf_strerror(impl.sound));
    return false;
  }
  return true;
}

bool WavWriter::finish() {
  Impl& impl = *impl_;
  if (!impl.sound) {
    if (impl.error.empty()) impl.error = "WavWriter: no file open";
    return false;
  }
  // Closing writes the final header sizes; only a complete file is renamed
  // into place.
  const int closed = sf_close(impl.sound);
  impl.sound = nullptr;
  if (closed != 0 || impl.sink.ioErrno != 0) {
    impl.fail(sf_error_number(closed));
    return false;
  }
  if (!impl.sink.file.commit()) {
    impl.error = impl.sink.file.error();
    return false;
  }
  return true;
}

const std::string& WavWriter::error() const { return impl_->error; }

}  // namespace vw
