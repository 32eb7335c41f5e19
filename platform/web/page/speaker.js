// The speaker's samples, played a fixed latency behind the machine that
// renders them: the AudioWorklet's module (the page loads this text into it).
class SpeakerQueue {
  constructor(rate, latencySeconds) {
    this.lead = Math.round(rate * latencySeconds);
    this.clear();
  }
  clear() {
    this.blocks = [];
    this.offset = 0;   // read position in blocks[0]
    this.queued = 0;   // samples waiting in blocks
    this.delay = 0;    // silence to play before them
    this.end = -1;     // stream index after the last sample queued
  }
  // Samples `samples` of the stream from index `start` on.
  push(start, samples) {
    const idle = this.queued + this.delay === 0;
    if (idle || start < this.end || start - this.end > this.lead) {
      // A new stream, or one that lost its place: it starts a latency from now.
      this.clear();
      this.delay = this.lead;
    } else if (start > this.end) {
      // Silence the machine did not send.
      this.blocks.push(new Float32Array(start - this.end));
      this.queued += start - this.end;
    }
    this.blocks.push(samples);
    this.queued += samples.length;
    this.end = start + samples.length;
  }
  fill(out) {
    let i = 0;
    const silent = Math.min(this.delay, out.length);
    out.fill(0, 0, silent);
    this.delay -= silent;
    i = silent;
    while (i < out.length && this.blocks.length > 0) {
      const b = this.blocks[0];
      const n = Math.min(out.length - i, b.length - this.offset);
      out.set(b.subarray(this.offset, this.offset + n), i);
      i += n;
      this.offset += n;
      this.queued -= n;
      if (this.offset === b.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    out.fill(0, i);
  }
}

class SpeakerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.queue = new SpeakerQueue(sampleRate, options.processorOptions.latency);
    this.port.onmessage = (e) => {
      if (e.data.clear) this.queue.clear();
      else this.queue.push(e.data.start, e.data.samples);
    };
  }
  process(inputs, outputs) {
    this.queue.fill(outputs[0][0]);
    return true;
  }
}
registerProcessor('voltwing-speaker', SpeakerProcessor);
