import { useEffect, useState } from 'preact/hooks';

import { BottomSheet } from './Sheets';
import { Button } from './Button';

interface AlertMessage {
  title: string;
  message: string;
}

let show: ((alert: AlertMessage) => void) | undefined;

/** Shows an alert dialog with a title, a message and "OK". */
export function showAlert(title: string, message: string) {
  if (show) show({ title, message });
}

/** Hosts the page's alert dialog; mounted once by the root. */
export function AlertHost() {
  const [alert, setAlert] = useState<AlertMessage>();
  useEffect(() => {
    show = setAlert;
    return () => {
      show = undefined;
    };
  }, []);
  if (!alert) return null;
  const close = () => setAlert(undefined);
  return (
    <BottomSheet title={alert.title} onClose={close} id="alert-dialog">
      <p class="text-tl-mist tl-alert-message">{alert.message}</p>
      <Button label="OK" onPress={close} />
    </BottomSheet>
  );
}
