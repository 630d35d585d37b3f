import { useEffect, useState } from 'preact/hooks';

let say: ((text: string) => void) | undefined;

/**
 * Tells screen-reader users about a transient change ("Address copied") that
 * sighted users only see for a moment. The live region stays in the page the
 * whole time: a region inserted together with its text is not announced.
 */
export function announce(text: string) {
  if (say) say(text);
}

/** The page's one polite live region; mounted once by the root. */
export function Announcer() {
  const [text, setText] = useState('');
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    say = (next) => {
      // Emptied first, so the same text said twice is announced twice.
      setText('');
      clearTimeout(timer);
      timer = setTimeout(() => setText(next), 50);
    };
    return () => {
      say = undefined;
      clearTimeout(timer);
    };
  }, []);
  return (
    <div class="tl-sr-only" role="status" aria-live="polite" id="tl-announcer">
      {text}
    </div>
  );
}
