import { useState } from 'react';
import { answerQuestion, NO_RESULT_ANSWER, suggestedQuestions } from '../ask';
import { MessageCircle } from '../icons';
import type { ScanResult } from '../types';

export function AskPanel({ result }: { result: ScanResult | null | undefined }) {
  const [question, setQuestion] = useState('');
  const [answer, setAnswer] = useState<string | null>(null);

  const ask = (text: string) => {
    if (!result) {
      setAnswer(NO_RESULT_ANSWER);
      return;
    }
    setQuestion(text);
    setAnswer(answerQuestion(text, result));
  };
  const askField = () => {
    if (question.trim() !== '') ask(question);
  };

  return (
    <div className="ask-section">
      <div className="ask-header">
        <MessageCircle size={20} />
        <h3>Ask Quorvane</h3>
      </div>
      <div className="ask-suggestions">
        {suggestedQuestions.map((q) => (
          <button key={q} className="ask-suggestion" onClick={() => ask(q)}>
            {q}
          </button>
        ))}
      </div>
      <div className="ask-input-row">
        <input
          className="ask-input"
          type="text"
          placeholder="Ask anything about your computer..."
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') askField();
          }}
        />
        <button className="ask-submit" onClick={askField}>
          Ask
        </button>
      </div>
      {answer !== null && (
        <div className="ask-answer">
          <p>{answer}</p>
        </div>
      )}
    </div>
  );
}
