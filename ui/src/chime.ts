type AudioContextCtor = new () => AudioContext;

/** A short rising-then-falling tone after a successful move; silent when audio is unavailable. */
export function playChime(): void {
  try {
    const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
    const Ctor = w.AudioContext ?? w.webkitAudioContext;
    if (!Ctor) return;
    const ctx = new Ctor();
    const t0 = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.frequency.setValueAtTime(800, t0);
    osc.frequency.exponentialRampToValueAtTime(1200, t0 + 0.1);
    osc.frequency.exponentialRampToValueAtTime(600, t0 + 0.3);
    gain.gain.setValueAtTime(0.1, t0);
    gain.gain.exponentialRampToValueAtTime(0.01, t0 + 0.4);
    // Each chime has its own context; release it once the tone is over so
    // that repeated moves do not pile up open audio contexts.
    osc.onended = () => {
      ctx.close().catch(() => undefined);
    };
    osc.start(t0);
    osc.stop(t0 + 0.4);
  } catch {
    // Sound is a nicety; its absence is not an error.
  }
}
