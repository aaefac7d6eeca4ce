// The speaker's output on the audio thread.  The program renders the samples
// (the square-wave synthesizer runs in it, on the page's thread) in blocks;
// this plays the blocks in the order they come and hands each one back as
// soon as it is played, which asks the page for the next.  Between blocks
// that have not come yet it plays silence.  The page stops the stream while
// the speaker is silent, and the blocks left are dropped.
class SpeakerProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.at = 0; // samples of the first block played so far
    // A block, or 'flush': the stream has stopped, its blocks are let go.
    this.port.onmessage = (event) => {
      if (event.data === 'flush') {
        this.blocks = [];
        this.at = 0;
      } else {
        this.blocks.push(event.data);
      }
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let done = 0;
    while (done < out.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const n = Math.min(out.length - done, block.length - this.at);
      out.set(block.subarray(this.at, this.at + n), done);
      done += n;
      this.at += n;
      if (this.at === block.length) {
        this.blocks.shift();
        this.at = 0;
        this.port.postMessage(block, [block.buffer]);
      }
    }
    out.fill(0, done);
    return true;
  }
}

registerProcessor('tallybot-speaker', SpeakerProcessor);
